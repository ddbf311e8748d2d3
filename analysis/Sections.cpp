// Downbeats from bass accents, one phrase section per bar, and the readable summary.
#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

#include "analysis/Analysis.h"
#include "analysis/AnalysisStages.h"

namespace qrv::analysis {
namespace {

// Builds a bar grid from the tempo and phase, measures and labels each bar, and words the outcome
// for the reader. The AnalysisResult carries the state between steps: placeDownbeats fills the
// downbeats that buildSections walks, so it must run first. Sections come out one per downbeat and
// in the same order, which lets an index found in the bar levels address a section directly. The
// tempo must already be set and positive, because beat and bar lengths are divided from it.
long long percent(double confidence) { return static_cast<long long>(std::round(100.0 * confidence)); }

}  // namespace

void placeDownbeats(AnalysisResult& result, const std::vector<double>& bassEnergy, double phase, double duration) {
    const double period = 60.0 / result.bpm;
    const std::vector<double> bass = prefixSum(bassEnergy);
    std::array<double, 4> accent{};
    std::array<double, 4> count{};
    for (std::size_t k = 0;; ++k) {
        const double t = static_cast<double>(k) * period + phase;
        if (!(t < duration)) break;
        // The window is 45% of a beat but at most 0.2 s: at 120 BPM the cap applies, at 180 BPM it
        // is 0.15 s.
        const double after = windowAverage(bass, t, t + std::min(0.45 * period, 0.2), kHopSeconds);
        // Stops 0.03 s before the beat, so a slightly early attack is not counted as the level
        // before it.
        const double before = windowAverage(bass, t - 0.15, t - 0.03, kHopSeconds);
        // A rise in bass adds to the accent, while a fall takes nothing away.
        accent[k % 4] += after + 0.75 * std::max(0.0, after - before);
        count[k % 4] += 1.0;
    }
    double strongest = 0.0;
    for (std::size_t s = 0; s < 4; ++s) {
        // Averages are compared because the slots may hold different numbers of beats: ten beats
        // split 3, 3, 2, 2.
        if (count[s] > 0.0) accent[s] /= count[s];
        strongest = std::max(strongest, accent[s]);
    }
    // Takes the earliest slot within 2% of the strongest, so near ties do not move the bar line:
    // accents of 0.99 and 1.0 choose slot 0.
    std::size_t slot = 0;
    while (slot < 3 && !(accent[slot] >= 0.98 * strongest)) ++slot;

    // With no tempo confidence the grid starts at zero and ignores phase and slot. Otherwise phase
    // 0.1 and slot 2 at 120 BPM give 1.1 s.
    result.gridOffset = result.tempoConfidence == 0.0 ? 0.0 : static_cast<double>(slot) * period + phase;
    // Each downbeat is computed from the offset, so long sources do not drift.
    const double barLength = 4.0 * period;
    result.downbeats.clear();
    for (std::size_t i = 0;; ++i) {
        const double t = result.gridOffset + static_cast<double>(i) * barLength;
        // The margin drops a downbeat that would fall on the very end of the source.
        if (!(t < duration - 1e-8)) break;
        result.downbeats.push_back(t);
    }
}

std::vector<Cue> sectionsFromBars(const std::vector<BarMeasure>& bars) {
    std::vector<double> levels;
    levels.reserve(bars.size());
    for (const BarMeasure& b : bars) levels.push_back(b.level);
    // A high percentile rather than the maximum keeps a few very loud bars from setting the scale.
    // The floor avoids dividing by zero when all bars are silent.
    const double reference = std::max(percentile(levels, 0.85), 1e-10);

    std::vector<Cue> sections;
    sections.reserve(bars.size());
    for (const BarMeasure& b : bars) {
        const double r = std::min(1.0, std::max(0.0, b.level / reference));
        const double o = std::min(1.0, b.onsetSum / 6.0);
        Cue section;
        section.start = b.start;
        // The weights add up to 1 for a loud, busy, fully sustained bar. Half the reference level,
        // an onset sum of 3 and sustain 0.5 give 0.575.
        section.score = 0.15 + 0.45 * r + 0.22 * o + 0.18 * b.sustain;
        section.label = b.sustain > 0.72 && o < 0.8 ? "Sustained phrase" : "Rhythmic phrase";
        sections.push_back(section);
    }

    const std::size_t count = bars.size();
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t breakdown = kNone;
    std::size_t drop = kNone;
    double deepest = 0.0;
    // Needs two bars on each side of the boundary, so fewer than four bars skip the loop. Adding 2
    // on the left avoids an unsigned wrap for small counts.
    for (std::size_t i = 2; i + 2 <= count; ++i) {
        const double before = 0.5 * (levels[i - 2] + levels[i - 1]);
        const double after = 0.5 * (levels[i] + levels[i + 1]);
        // Quiet passages cannot start a breakdown. With reference 1, levels 1, 1, 0.5, 0.5 give
        // depth 0.5; the deepest fall wins, and the earlier one on a tie.
        if (before > 0.4 * reference && after < 0.72 * before) {
            const double depth = (before - after) / reference;
            if (depth > deepest) {
                deepest = depth;
                breakdown = i;
            }
        }
        // Unlike the breakdown, the first match is kept. Levels 0.5, 0.5, 0.8, 0.8 with reference
        // 0.8 pass all three tests.
        if (drop == kNone && levels[i] > 0.68 * reference && levels[i] > 1.3 * levels[i - 1] &&
            after > 1.38 * before)
            drop = i;
    }
    if (breakdown != kNone) sections[breakdown].label = "Breakdown boundary";
    // Without a clear rise, the first bar at 75% of the reference stands in. A silent source has
    // none, so no drop is labelled.
    if (drop == kNone) {
        for (std::size_t i = 0; i < count; ++i)
            if (levels[i] >= 0.75 * reference) {
                drop = i;
                break;
            }
    }
    // If both fall on one bar, the breakdown label stays.
    if (drop != kNone && drop != breakdown) sections[drop].label = "First drop";
    return sections;
}

void buildSections(AnalysisResult& result, const std::vector<double>& frameLevel, const std::vector<Onset>& onsets,
                   double duration) {
    const std::vector<double> level = prefixSum(frameLevel);
    const double barLength = 4.0 * 60.0 / result.bpm;
    const bool framesInOrder = framesInTimeOrder(result.frames);
    std::vector<BarMeasure> bars;
    bars.reserve(result.downbeats.size());
    for (double start : result.downbeats) {
        const double end = start + barLength;
        BarMeasure bar;
        bar.start = start;
        // The level window is cut at the end of the source, so a partial last bar is not averaged
        // over time beyond it.
        bar.level = windowAverage(level, start, std::min(end, duration), kHopSeconds);
        bar.sustain = sustainedScore(result.frames, framesInOrder, start, end);
        // Onsets are in time order: only the ones inside the bar are visited.
        auto it = std::lower_bound(onsets.begin(), onsets.end(), start,
                                   [](const Onset& o, double t) { return o.time < t; });
        // An onset exactly on a bar line belongs to the bar it starts, not to the one it ends.
        for (; it != onsets.end() && it->time < end; ++it) bar.onsetSum += it->strength;
        bars.push_back(bar);
    }
    result.sections = sectionsFromBars(bars);
}

std::string buildSummary(const AnalysisResult& result, double duration, std::size_t onsetCount) {
    std::ostringstream text;
    // Keeps the decimal point a dot whatever the global locale is.
    text.imbue(std::locale::classic());
    text.setf(std::ios::fixed);
    text.precision(1);
    text << result.bpm << " BPM (tempo confidence " << percent(result.tempoConfidence) << "%), "
         << kNoteNames[static_cast<std::size_t>(((result.key % 12) + 12) % 12)]
         << (result.minor ? " minor" : " major") << " (key confidence " << percent(result.keyConfidence) << "%). ";
    // Too little material takes precedence over the weak-pulse note, so at most one of the two
    // appears; the key remark below is independent.
    if (duration < 4.0 || onsetCount <= 5)
        text << "Insufficient rhythmic evidence: tempo uses the 120 BPM fallback. ";
    else if (result.tempoConfidence < 0.45)
        text << "Weak or ambiguous pulse: check tempo and cue timing by ear. ";
    if (result.keyConfidence < 0.4) text << "Ambiguous tonal center: set the key manually if needed. ";
    text << "Downbeats assume 4/4 and use bass-accent heuristics; breakdown/drop labels are energy-based estimates.";
    return text.str();
}

}  // namespace qrv::analysis
