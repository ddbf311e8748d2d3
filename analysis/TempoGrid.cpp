// Onsets, tempo search and beat-grid fit.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "analysis/AnalysisStages.h"

namespace qrv::analysis {
namespace {

constexpr std::size_t kRiseBlock = 60;  // 5 ms of the mono signal
constexpr double kRiseSeconds = 0.005;

struct Tempo {
    double bpm = 0.0;
    double score = 0.0;
};

// How much each 5 ms block rises above the two before it.
std::vector<double> riseEnvelope(const std::vector<float>& mono) {
    // At least one sample is needed here as well. The last block may be shorter than the others,
    // but it is never empty, so the mean below always has a divisor.
    const std::size_t samples = mono.size();
    const std::size_t blocks = (samples - 1) / kRiseBlock + 1;
    std::vector<double> level(blocks, 0.0);
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::size_t from = i * kRiseBlock;
        const std::size_t to = std::min(from + kRiseBlock, samples);
        double sum = 0.0;
        for (std::size_t j = from; j < to; ++j) sum += static_cast<double>(mono[j]) * static_cast<double>(mono[j]);
        level[i] = std::sqrt(sum / static_cast<double>(to - from));
    }
    // A source of a single block has no second value to copy.
    std::vector<double> rise(blocks, 0.0);
    // The first two blocks lack two predecessors and keep their plain level. After that, levels of
    // 0.1, 0.2 and 0.5 give the third block a rise of 0.5 - 0.15 = 0.35.
    for (std::size_t i = 0; i < blocks; ++i)
        rise[i] = i < 2 ? level[i] : std::max(0.0, level[i] - 0.5 * (level[i - 1] + level[i - 2]));
    return rise;
}

// The start of the steepest-rising block from 70 ms before to 95 ms after the frame time.
double refineTime(const std::vector<double>& rise, double frameTime) {
    const std::size_t blocks = rise.size();
    // A frame time of 1.001 s searches blocks 186 to 219.
    const auto lo = static_cast<std::size_t>(std::floor(std::max(0.0, (frameTime - 0.07) / kRiseSeconds)));
    const std::size_t hi =
        std::min(static_cast<std::size_t>(std::floor((frameTime + 0.095) / kRiseSeconds)) + 1, blocks);
    // Held to the last block so that the index stays valid even when the search window starts
    // beyond the end. The strict comparison below keeps the earliest of equal rises.
    std::size_t best = std::min(lo, blocks - 1);
    for (std::size_t a = lo; a < hi; ++a)
        if (rise[a] > rise[best]) best = a;
    return kRiseSeconds * static_cast<double>(best);
}

// Turns the onsets back into a per-frame series for the autocorrelation. Each onset is spread as a
// small bell over the five frames around its fractional position, so that timing a little off the
// beat still overlaps; bells that meet add up.
std::vector<double> pulseTrain(const std::vector<Onset>& onsets, std::size_t frameCount) {
    std::vector<double> pulses(frameCount, 0.0);
    const auto frames = static_cast<std::int64_t>(frameCount);
    for (const Onset& onset : onsets) {
        const double c = onset.time / kHopSeconds;
        const auto q = static_cast<std::int64_t>(std::round(c));
        for (std::int64_t d = -2; d <= 2; ++d) {
            const std::int64_t f = q + d;
            if (f < 0 || f >= frames) continue;
            const double x = static_cast<double>(f) - c;
            pulses[static_cast<std::size_t>(f)] += onset.strength * std::exp(-0.5 * x * x / 0.65);
        }
    }
    return pulses;
}

// Favours tempos near 115 bpm, where the factor is 1. Each doubling or halving costs perOctave:
// 230 bpm with 0.055 gives 0.945.
double tempoPrior(double bpm, double perOctave) { return 1.0 - perOctave * std::abs(std::log2(bpm / 115.0)); }

}  // namespace

std::vector<Onset> detectOnsets(const std::vector<float>& mono, const std::vector<double>& flux,
                                const std::vector<double>& bassFlux) {
    std::vector<Onset> onsets;
    const std::size_t frames = flux.size();
    // A peak needs a neighbour on both sides.
    if (frames <= 2) return onsets;

    // Scales the bass so that its 85th percentile counts half as much as that of the full flux.
    // The ratio is capped at 12, so a track with almost no bass gets a weight of at most 6.
    const double bassWeight = 0.5 * std::min(12.0, percentile(flux, 0.85) / std::max(percentile(bassFlux, 0.85), 1e-9));
    std::vector<double> odf(frames);
    for (std::size_t t = 0; t < frames; ++t) odf[t] = flux[t] + bassWeight * bassFlux[t];
    const std::vector<double> sums = prefixSum(odf);
    const double globalMean = sums[frames] / static_cast<double>(frames);
    const std::vector<double> rise = riseEnvelope(mono);

    for (std::size_t t = 1; t + 1 < frames; ++t) {
        const double v = odf[t];
        // Strict on the left only, so a flat top counts once, at its first frame.
        if (!(v > odf[t - 1] && v >= odf[t + 1])) continue;
        const double frameTime = static_cast<double>(t) * kHopSeconds;
        const double local = windowAverage(sums, frameTime - 0.25, frameTime + 0.25, kHopSeconds);
        // A peak must stand 35 percent above the mean of the half second around it and reach 70
        // percent of the overall mean. With a local mean of 2 and a global one of 3 the limit is
        // the larger of 2.7 and 2.1.
        if (v < std::max(1.35 * local, 0.7 * globalMean)) continue;
        const double time = refineTime(rise, frameTime);
        // Of two peaks closer than 105 ms the stronger one stays. The difference can be negative,
        // since refined times may run backwards, and then counts as close too. Strengths are still
        // raw here, so they compare directly with v.
        if (!onsets.empty() && time - onsets.back().time < 0.105) {
            if (v > onsets.back().strength) onsets.back() = {time, v};
        } else {
            onsets.push_back({time, v});
        }
    }
    // A replacing peak may refine to a time before its predecessor; keep the list in time order.
    std::stable_sort(onsets.begin(), onsets.end(), [](const Onset& a, const Onset& b) { return a.time < b.time; });

    std::vector<double> strengths;
    strengths.reserve(onsets.size());
    for (const Onset& o : onsets) strengths.push_back(o.strength);
    // Strengths become relative to their 75th percentile and are held to 0.1 to 2.5, so that a
    // single huge onset cannot decide the grid. Without onsets the percentile is 0 and the loop
    // does nothing.
    const double reference = std::max(percentile(strengths, 0.75), 1e-12);
    for (Onset& o : onsets) o.strength = std::min(2.5, std::max(0.1, o.strength / reference));
    return onsets;
}

GridFit fitGrid(const std::vector<Onset>& onsets, double bpm, double duration) {
    GridFit best;
    if (onsets.empty()) return best;
    const double period = 60.0 / bpm;
    // At 120 bpm the period is 0.5 s and the tolerance 45 ms, with hits counted up to 72 ms away.
    // Below about 98 bpm the limit of 55 ms takes over.
    const double tolerance = std::min(0.09 * period, 0.055);
    const double hitReach = 1.6 * tolerance;
    double total = 0.0;
    for (const Onset& o : onsets) total += o.strength;
    const double beats = std::max(duration / period, 1.0);

    for (int i = 0; i < 96; ++i) {
        // Tries 96 evenly spaced grid starts within one period, about 5.2 ms apart at 120 bpm.
        const double phase = static_cast<double>(i) * period / 96.0;
        double alignmentSum = 0.0;
        std::size_t hits = 0;
        bool anyHit = false;
        double lastBeat = 0.0;
        for (const Onset& o : onsets) {
            // The nearest beat of this grid and the signed distance to it.
            const double k = std::round((o.time - phase) / period);
            const double d = o.time - (k * period + phase);
            alignmentSum += o.strength * std::exp(-0.5 * d * d / (tolerance * tolerance));
            // Onsets are in time order, so hits on one beat follow each other.
            if (std::abs(d) <= hitReach && (!anyHit || k != lastBeat)) {
                ++hits;
                anyHit = true;
                lastBeat = k;
            }
        }
        const double alignment = alignmentSum / std::max(total, 1e-12);
        // The share of beats that some onset hits: 10 s at 120 bpm has 20 beats, so 15 hits give
        // 0.75. Several onsets on one beat count as one hit.
        const double coverage = std::min(1.0, static_cast<double>(hits) / beats);
        const double score = 0.32 * coverage + 0.68 * alignment;
        // The strict comparison keeps the earliest phase among equals.
        if (score > best.score) best = {score, phase, alignment, coverage};
    }
    return best;
}

// Returns the phase of the first beat and writes the tempo and its confidence into the result. The
// search goes from coarse to fine: autocorrelation ranks the tempos, grid fits pick among the
// best, and a second round of fits refines the winner. With too little material it returns 0 and
// leaves the result untouched.
double searchTempo(AnalysisResult& result, const std::vector<Onset>& onsets, std::size_t frameCount,
                   double duration, const AnalysisControl& control) {
    if (duration < 4.0 || onsets.size() < 6) return 0.0;

    const std::vector<double> pulses = pulseTrain(onsets, frameCount);
    std::vector<Tempo> tempos;
    tempos.reserve(361);
    for (int i = 0; i <= 360; ++i) {
        const double bpm = 40.0 + 0.5 * static_cast<double>(i);
        const double lag = (60.0 / bpm) / kHopSeconds;
        // Beats that also repeat after two and three periods support a tempo. The weights add up
        // to 1.65, which the score is divided by.
        const double ac = autocorrelation(pulses, lag) + 0.45 * autocorrelation(pulses, 2.0 * lag) +
                          0.2 * autocorrelation(pulses, 3.0 * lag);
        tempos.push_back({bpm, ac / 1.65 * tempoPrior(bpm, 0.055)});
    }
    // Equal scores keep the slower tempo first.
    std::stable_sort(tempos.begin(), tempos.end(), [](const Tempo& a, const Tempo& b) { return a.score > b.score; });

    std::vector<Tempo> kept;
    for (const Tempo& t : tempos) {
        if (kept.size() == 8) break;
        // Candidates must lie 2 bpm apart, or the neighbours of one strong tempo would take all
        // eight places. With 120 kept, 120.5 is skipped and 122 may stay.
        const bool distinct = std::all_of(kept.begin(), kept.end(),
                                          [&](const Tempo& k) { return std::abs(t.bpm - k.bpm) >= 2.0; });
        if (distinct) kept.push_back(t);
    }

    double best = -1.0;
    double second = 0.0;
    double phase = 0.0;
    double gridScore = 0.0;
    double tempoScore = 0.0;
    for (const Tempo& candidate : kept) {
        control.checkpoint();
        const GridFit g = fitGrid(onsets, candidate.bpm, duration);
        const double combined = (0.38 * candidate.score + 0.62 * g.score) * tempoPrior(candidate.bpm, 0.035);
        if (combined > best) {
            // The first candidate moves the starting value of -1 into second, which is why the
            // separation below raises it to 0.
            second = best;
            best = combined;
            result.bpm = candidate.bpm;
            phase = g.phase;
            gridScore = g.score;
            tempoScore = candidate.score;
        } else {
            second = std::max(second, combined);
        }
    }

    // The centre is fixed before the loop because result.bpm may change inside it. A coarse 120 is
    // refined from 119.4 to 120.6 in steps of 0.05, by the grid score alone.
    const double coarse = result.bpm;
    for (int d = -12; d <= 12; ++d) {
        const double bpm = coarse + 0.05 * static_cast<double>(d);
        if (bpm < 40.0 || bpm > 220.0) continue;
        const GridFit g = fitGrid(onsets, bpm, duration);
        if (g.score > gridScore) {
            result.bpm = bpm;
            phase = g.phase;
            gridScore = g.score;
        }
    }

    // A phase just short of a full period is the same grid beginning a few milliseconds early, so
    // it becomes 0. At 120 bpm this applies above 0.488 s.
    if (phase > 60.0 / result.bpm - 0.012) phase = 0.0;

    // A lead of 0.15 over the runner-up already counts as full separation.
    const double separation = std::min(1.0, std::max(0.0, (best - std::max(second, 0.0)) / 0.15));
    // Fewer than 16 onsets or less than 12 s of audio lower the confidence proportionally;
    // the factors are applied one after the other, in the order of the formula.
    const double onsetEvidence = std::min(1.0, static_cast<double>(onsets.size()) / 16.0);
    const double lengthEvidence = std::min(1.0, duration / 12.0);
    // Scores of 0.6 for tempo and 0.7 for the grid with full separation give 0.27 + 0.28 + 0.15 =
    // 0.7; only 8 onsets halve that to 0.35.
    result.tempoConfidence = std::min(
        1.0, std::max(0.0, (0.45 * tempoScore + 0.4 * gridScore + 0.15 * separation) * onsetEvidence * lengthEvidence));
    return phase;
}

}  // namespace qrv::analysis
