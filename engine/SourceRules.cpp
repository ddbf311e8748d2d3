/*
 * Turns tempos, times and lengths into bar counts and loop positions, and makes short texts from
 * keys, tempos and paths. The functions keep no state between calls; correctGrid and layOutBars
 * change the analysis they are given, the others return a value. planDrumLoop picks bar counts
 * that divide 16, which repeatToSixteenBars needs to fill 16 bars exactly.
 */
#include "engine/SourceRules.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace qrv {
namespace {

// A drum source may fall this much short of a whole number of bars and still count as holding them.
constexpr double kDrumRoomSlack = 0.01;
// Must stay a power of two: planDrumLoop halves it to get its candidates.
constexpr int kDrumLoopBars = 16;

}  // namespace

std::string keyText(int key, bool minor) {
    return std::string(kNoteNames[static_cast<std::size_t>(std::clamp(key, 0, 11))]) + (minor ? " minor" : " major");
}

std::string tempoText(double bpm) { return std::to_string(std::llround(bpm)); }

double durationOf(const StereoBuffer& buffer) {
    // Written as a negated test so that a NaN rate gives 0 as well.
    if (!(buffer.sampleRate > 0.0)) return 0.0;
    return static_cast<double>(buffer.frames()) / buffer.sampleRate;
}

std::string fileTitle(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool loopFits(double start, int bars, double trackTempo, double sourceSeconds, double rate) {
    return start + bars * barSeconds(trackTempo) <= sourceSeconds + 1.0 / rate;
}

DrumLoopPlan planDrumLoop(double tempo, double firstDownbeat, double duration, double resampledDuration) {
    const double bar = barSeconds(tempo);
    DrumLoopPlan plan;
    // Counted from the source's beginning when not even one bar follows the first downbeat.
    plan.start = bar <= duration - firstDownbeat + kDrumRoomSlack ? firstDownbeat : 0.0;
    const double room = resampledDuration - plan.start + kDrumRoomSlack;
    if (room < bar) return plan;
    plan.bars = 1;
    // At 120 BPM a bar lasts 2 s. With 14.5 s of room, 16 bars (32 s) and 8 bars (16 s) are too
    // long, so the plan gets 4.
    for (int bars = kDrumLoopBars; bars > 1; bars /= 2) {
        if (bars * bar <= room) {
            plan.bars = bars;
            break;
        }
    }
    return plan;
}

StereoBuffer repeatToSixteenBars(const StereoBuffer& loop, int bars) {
    StereoBuffer drums;
    drums.sampleRate = loop.sampleRate;
    const int copies = kDrumLoopBars / std::max(bars, 1);
    for (int c = 0; c < 2; ++c) {
        const std::vector<float>& from = loop.channels[c];
        std::vector<float>& to = drums.channels[c];
        to.reserve(from.size() * static_cast<std::size_t>(copies));
        for (int k = 0; k < copies; ++k) to.insert(to.end(), from.begin(), from.end());
    }
    return drums;
}

std::optional<double> manualCueStart(double seconds, bool snap, double gridOffset, double bpm, double duration,
                                     int bars) {
    const double bar = barSeconds(bpm);
    double t = seconds;
    if (snap) t = gridOffset + bar * std::round((t - gridOffset) / bar);
    const double latest = duration - bars * bar;
    if (latest < 0.0) return std::nullopt;
    // Clamping comes after snapping, so the result can lie off the grid: with 2 s bars from 0.5, a
    // 10 s source and 4 bars, 4.5 becomes 2.0.
    return std::min(latest, std::max(0.0, t));
}

double clampedTempo(double bpm) { return std::clamp(bpm, kTempoLow, kTempoHigh); }

void correctGrid(AnalysisResult& analysis, double duration, double bpm, double gridOffset, int key, bool minor) {
    analysis.bpm = clampedTempo(bpm);
    analysis.gridOffset = std::clamp(gridOffset, 0.0, std::max(duration, 0.0));
    // Wraps negative keys too: -1 becomes 11.
    analysis.key = (key % 12 + 12) % 12;
    analysis.minor = minor;
    analysis.tempoConfidence = 1.0;
    analysis.keyConfidence = 1.0;
    // Has to come last, as it reads the tempo and grid offset set above.
    layOutBars(analysis, duration, "Manual grid");
}

void layOutBars(AnalysisResult& analysis, double duration, const std::string& label) {
    analysis.downbeats.clear();
    analysis.sections.clear();
    const double bar = barSeconds(analysis.bpm);
    for (long i = 0;; ++i) {
        // Multiplied from the offset, so rounding errors don't add up over a long source. The
        // tempo must be above 0, or g would never reach the end.
        const double g = analysis.gridOffset + static_cast<double>(i) * bar;
        if (!(g < duration)) break;
        analysis.downbeats.push_back(g);
        analysis.sections.push_back(Cue{g, 0.5, label});
    }
}

}  // namespace qrv
