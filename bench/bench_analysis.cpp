// Analysis and cue choice: time, peak memory and the longest gap between cancel checks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <numbers>
#include <string>

#include "analysis/Analysis.h"

namespace {

// A busy arrangement at 126 BPM: kick and hat on the beats, a three-note chord, light noise.
qrv::StereoBuffer arrangement(int minutes, double rate) {
    qrv::StereoBuffer b;
    b.sampleRate = rate;
    const auto n = static_cast<std::size_t>(minutes * 60.0 * rate);
    for (auto& c : b.channels) c.resize(n);
    const double beat = 60.0 / 126.0;
    std::uint32_t noise = 1;
    const double step = 2.0 * std::numbers::pi / rate;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double inBeat = std::fmod(t, beat);
        // Unsigned overflow wraps by definition, and the fixed start value makes the noise the
        // same on every run.
        noise = noise * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^23, less 1, give a value from -1 to just below 1.
        const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
        const double kick = std::sin(55.0 * step * static_cast<double>(i)) * std::exp(-inBeat / 0.05);
        const double chord = 0.1 * (std::sin(261.63 * step * static_cast<double>(i)) +
                                    std::sin(329.63 * step * static_cast<double>(i)) +
                                    std::sin(392.0 * step * static_cast<double>(i)));
        // The weights add up to at most 0.4 + 0.2 + 0.3 + 0.01 = 0.91, so the mix stays below full
        // scale.
        const auto v = static_cast<float>(0.4 * kick + 0.2 * white * std::exp(-inBeat / 0.01) + chord + 0.01 * white);
        b.channels[0][i] = v;
        b.channels[1][i] = v;
    }
    return b;
}

// One source per length and rate, made on first use (the 12-minute 192 kHz source is 1.1 GB).
const qrv::StereoBuffer& source(int minutes, double rate) {
    static std::map<std::pair<int, double>, std::unique_ptr<qrv::StereoBuffer>> cache;
    auto& slot = cache[{minutes, rate}];
    if (!slot) {
        cache.clear();  // keep one large source alive at a time
        // clear() has destroyed the entry that slot referred to, so it is looked up again.
        // References returned by earlier calls die with it: a caller must not hold one across a
        // call for another length or rate.
        auto& fresh = cache[{minutes, rate}];
        fresh = std::make_unique<qrv::StereoBuffer>(arrangement(minutes, rate));
        return *fresh;
    }
    return *slot;
}

// Finds the line that starts with the field name, colon included, and parses what follows; stol
// skips the blanks and stops before the unit. A missing field gives 0.
long statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return 0;
}

// Returns freed heap pages and resets the peak resident size, so that the next reading
// covers only what the measured call touches.
void resetPeakResident() {
    // Trimming comes first because the peak is reset to the current resident size, which should no
    // longer include freed pages.
    malloc_trim(0);
    // The temporary stream closes at the end of the statement, so the reset has been written
    // before the caller takes its baseline.
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_Analyze(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const double rate = static_cast<double>(state.range(1));
    // Fetched before the timing loop, so building the signal is not part of the measured time.
    const qrv::StereoBuffer& b = source(minutes, rate);
    double peakExtraMb = 0.0;
    double longestGapMs = 0.0;
    for (auto _ : state) {
        resetPeakResident();
        const long before = statusKilobytes("VmRSS:");
        auto last = std::chrono::steady_clock::now();
        double gap = 0.0;
        // Stands in for a user's cancel check: it records the time since the previous call and
        // returns false, so that the analysis runs to its end.
        auto cancel = [&] {
            const auto now = std::chrono::steady_clock::now();
            gap = std::max(gap, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
            return false;
        };
        benchmark::DoNotOptimize(qrv::analyze(b, cancel, {}));
        const auto end = std::chrono::steady_clock::now();
        // The stretch after the last check counts too; if cancel were never called, the gap would
        // be the whole run.
        gap = std::max(gap, std::chrono::duration<double, std::milli>(end - last).count());
        // VmHWM is a high-water mark, so memory the analysis has already freed is still included.
        // A baseline of 512000 kB and a peak of 614400 kB give 100 MB.
        peakExtraMb = std::max(peakExtraMb, static_cast<double>(statusKilobytes("VmHWM:") - before) / 1024.0);
        longestGapMs = std::max(longestGapMs, gap);
    }
    state.counters["peak_extra_MB"] = peakExtraMb;
    state.counters["max_cancel_gap_ms"] = longestGapMs;
    // The inverted rate is seconds per minute of audio: one pass over 5 minutes in 10 s gives 2.
    state.counters["s_per_minute"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * minutes, benchmark::Counter::kIsRate |
                                                                                  benchmark::Counter::kInvert);
}
// Nine combinations, each analysed once per repetition; the counters' maxima start afresh in each
// repetition.
BENCHMARK(BM_Analyze)
    ->ArgsProduct({{1, 5, 12}, {44100, 48000, 192000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(2)
    ->ReportAggregatesOnly(true);

// The largest cue choice: 12 minutes of 1-bar loops at 220 BPM, one section per bar, full frames.
qrv::AnalysisResult busiestAnalysis() {
    qrv::AnalysisResult a;
    a.bpm = 220.0;
    const double duration = 720.0;
    // Four beats of 60 / 220 s make a bar of about 1.09 s, so 720 s hold about 660 downbeats and
    // as many sections.
    const double bar = 240.0 / 220.0;
    for (int i = 0; i * bar < duration; ++i) {
        a.downbeats.push_back(i * bar);
        // The fractional part scatters the strengths between 0.15 and 0.95: 0.15, 0.644, 0.339 for
        // the first three bars.
        a.sections.push_back({i * bar, 0.15 + 0.8 * std::fmod(i * 0.618, 1.0), "Rhythmic phrase"});
    }
    a.sections[a.sections.size() / 3].label = "Breakdown boundary";
    a.sections[a.sections.size() / 2].label = "First drop";
    for (int t = 0; t * 1024.0 / 12000.0 < duration; ++t) {
        qrv::ChromaFrame f;
        f.time = t * 1024.0 / 12000.0;
        // The strongest bin moves on every 50 frames, about 4.3 s, with a half-strength one seven
        // bins above, wrapping at 12: t = 250 sets bins 5 and 0.
        f.chroma[static_cast<std::size_t>(t / 50 % 12)] = 1.0f;
        f.chroma[static_cast<std::size_t>((t / 50 + 7) % 12)] = 0.5f;
        f.rms = 0.1f + 0.05f * static_cast<float>(t % 7);
        a.frames.push_back(f);
    }
    // Comes last because the choice takes the downbeats, sections and frames filled in above.
    a.cues = qrv::chooseCues(a, duration, 1, false, 0, true);
    return a;
}

void BM_ChooseCuesWorstCase(benchmark::State& state) {
    const qrv::AnalysisResult a = busiestAnalysis();
    const bool deterministic = state.range(0) != 0;
    const bool screw = state.range(1) != 0;
    std::uint32_t seed = 6731;
    // A new seed for each call keeps the loop from timing one single choice over and over.
    for (auto _ : state) benchmark::DoNotOptimize(qrv::chooseCues(a, 720.0, 1, screw, ++seed, deterministic));
}
BENCHMARK(BM_ChooseCuesWorstCase)
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"deterministic", "screw"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
