// Loop rendering: single loops, a full rebuild, and the stretching engines compared on speed and on
// how closely they keep the beat grid across the whole transposition range.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "audio/AudioIO.h"
#include "audio/LoopRenderer.h"

namespace {

using qrv::StretchEngine;

constexpr double kRate = 48000.0;

const char* engineName(StretchEngine engine) {
    switch (engine) {
        case StretchEngine::FinerShortWindow: return "finer, short window";
        case StretchEngine::FinerStandard: return "finer, standard window";
        case StretchEngine::Faster: return "faster";
    }
    return "?";
}

// A source of short decaying noise bursts, one on every beat.
qrv::StereoBuffer clickTrack(double bpm, double seconds) {
    qrv::StereoBuffer b;
    b.sampleRate = kRate;
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    const auto beat = 60.0 / bpm * kRate;
    for (auto& c : b.channels) c.assign(frames, 0.0f);
    std::uint32_t noise = 12345u;
    for (double at = 0.0; at < static_cast<double>(frames); at += beat) {
        const auto start = static_cast<std::size_t>(std::llround(at));
        for (std::size_t i = 0; i < 240 && start + i < frames; ++i) {
            noise = noise * 1664525u + 1013904223u;
            const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
            const auto v = static_cast<float>(0.8 * white * std::exp(-static_cast<double>(i) / 48.0));
            b.channels[0][start + i] = v;
            b.channels[1][start + i] = v;
        }
    }
    return b;
}

// Onset of the burst near an expected frame: where its 1 ms envelope first reaches half its peak.
double onsetFrame(const std::vector<float>& x, double expected, double radius) {
    const std::size_t half = 24;
    const auto lo = static_cast<std::size_t>(std::max(static_cast<double>(half), expected - radius));
    const auto hi = std::min(x.size() - half, static_cast<std::size_t>(expected + radius));
    std::vector<double> envelope;
    for (std::size_t i = lo; i < hi; ++i) {
        double sum = 0.0;
        for (std::size_t k = i - half; k <= i + half; ++k) sum += std::fabs(x[k]);
        envelope.push_back(sum);
    }
    const double peak = *std::max_element(envelope.begin(), envelope.end());
    for (std::size_t i = 0; i < envelope.size(); ++i)
        if (envelope[i] >= peak / 2.0) return static_cast<double>(lo + i);
    return expected + radius;
}

struct BeatErrors {
    double mean = 0.0;   // ms, positive when late
    double worst = 0.0;  // ms, largest distance from the grid
};

// Keys whose folded difference is the given shift (-6..+6).
std::pair<int, int> keysFor(int shift) {
    if (shift == -6) return {6, 0};
    return {0, (shift % 12 + 12) % 12};
}

// Renders 4 bars of 120 BPM clicks at 100 BPM and measures how far each beat's onset lies from
// the 100 BPM grid. Transpositions below -6 come through chop and screw.
BeatErrors beatErrors(StretchEngine engine, const qrv::StereoBuffer& clicks, int semitones) {
    const bool screw = semitones < -6;
    const auto [sourceKey, targetKey] = keysFor(screw ? semitones + 12 : semitones);
    const qrv::StereoBuffer loop = qrv::renderLoopWithEngine(engine, clicks, qrv::Cue{}, 120.0, sourceKey, false,
                                                             100.0, targetKey, false, 4, screw);
    const double beat = 0.6 * kRate;
    BeatErrors errors;
    const int beats = 16;
    for (int j = 1; j < beats; ++j) {  // the first beat sits inside the loop's edge fade
        const double expected = j * beat;
        const double error = (onsetFrame(loop.channels[0], expected, 0.04 * kRate) - expected) / kRate * 1000.0;
        errors.mean += error / (beats - 1);
        errors.worst = std::max(errors.worst, std::fabs(error));
    }
    return errors;
}

// Prints the alignment figures for every transposition; the worst of them becomes a counter.
void BM_LoopEngineBeatAlignment(benchmark::State& state) {
    const auto engine = static_cast<StretchEngine>(state.range(0));
    const qrv::StereoBuffer clicks = clickTrack(120.0, 10.0);
    double worst = 0.0;
    for (auto _ : state) {
        std::printf("beat alignment, %s engine (ms from the grid: mean signed, worst):\n", engineName(engine));
        std::printf("  the detector on the source itself: %+.2f ms\n",
                    (onsetFrame(clicks.channels[0], kRate, 0.04 * kRate) - kRate) / kRate * 1000.0);
        for (int semitones = -18; semitones <= 6; ++semitones) {
            const BeatErrors errors = beatErrors(engine, clicks, semitones);
            worst = std::max(worst, errors.worst);
            std::printf("  %+3d: %+6.2f %5.2f\n", semitones, errors.mean, errors.worst);
        }
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_LoopEngineBeatAlignment)
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Speed of each engine on the standard workload.
void BM_LoopEngineSpeed(benchmark::State& state) {
    const auto engine = static_cast<StretchEngine>(state.range(0));
    const qrv::StereoBuffer song = qrv::demoTrack(0, kRate);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            qrv::renderLoopWithEngine(engine, song, qrv::Cue{}, 120.0, 0, false, 100.0, 3, false, 4, false));
    state.SetLabel(engineName(engine));
}
BENCHMARK(BM_LoopEngineSpeed)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// 4 bars, 120 to 100 BPM, three semitones up, with and without chop and screw.
void BM_RenderLoop(benchmark::State& state) {
    const qrv::StereoBuffer song = qrv::demoTrack(0, kRate);
    const bool screw = state.range(0) != 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(qrv::renderLoop(song, qrv::Cue{}, 120.0, 0, false, 100.0, 3, false, 4, screw));
}
BENCHMARK(BM_RenderLoop)
    ->ArgName("chop_and_screw")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Kick on every beat and a hat on every eighth, long enough for a 16-bar loop.
qrv::StereoBuffer drumSource(double bpm) {
    qrv::StereoBuffer b;
    b.sampleRate = kRate;
    const double beat = 60.0 / bpm * kRate;
    const auto frames = static_cast<std::size_t>(17 * 4 * beat);
    for (auto& c : b.channels) c.assign(frames, 0.0f);
    std::uint32_t noise = 777u;
    for (std::size_t n = 0; n < frames; ++n) {
        const double inBeat = std::fmod(static_cast<double>(n), beat);
        const double inEighth = std::fmod(static_cast<double>(n), beat / 2.0);
        noise = noise * 1664525u + 1013904223u;
        const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
        const double kick = std::sin(6.283185307179586 * 55.0 * inBeat / kRate) * std::exp(-inBeat / 4000.0);
        const double hat = 0.3 * white * std::exp(-inEighth / 300.0);
        b.channels[0][n] = static_cast<float>(0.6 * kick + hat);
        b.channels[1][n] = static_cast<float>(0.6 * kick - hat);
    }
    return b;
}

// What the engine does after a settings change: four loops for each deck and one drum loop.
void BM_RebuildLoops(benchmark::State& state) {
    const double targetTempo = 110.0;
    const int targetKey = 2;  // D major
    struct Deck {
        qrv::StereoBuffer source;
        double tempo;
        int key;
        double bar;
    };
    const Deck decks[2] = {{qrv::resampleAudio(qrv::demoTrack(0, 44100.0), kRate), 120.0, 0, 2.0},
                           {qrv::demoTrack(1, kRate), 100.0, 7, 2.4}};
    const qrv::StereoBuffer drums = drumSource(targetTempo);
    for (auto _ : state) {
        for (const Deck& deck : decks) {
            for (int cue = 0; cue < 4; ++cue) {
                const qrv::Cue start{cue * 4 * deck.bar, 1.0, "Loop"};
                benchmark::DoNotOptimize(qrv::renderLoop(deck.source, start, deck.tempo, deck.key, false,
                                                         targetTempo, targetKey, false, 4, false));
            }
        }
        benchmark::DoNotOptimize(
            qrv::renderLoop(drums, qrv::Cue{}, targetTempo, 0, false, targetTempo, 0, false, 16, false));
    }
}
BENCHMARK(BM_RebuildLoops)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
