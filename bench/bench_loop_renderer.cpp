// Loop rendering: single loops, a full rebuild, and the stretching engines compared on speed and on
// how closely they keep the beat grid across the whole transposition range.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "audio/AudioIO.h"
#include "audio/LoopRenderer.h"
#include "tests/support/TestAudio.h"

namespace {

using qrv::StretchEngine;
using qrv::test::onsetFrame;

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
qrv::StereoBuffer clickTrack(double bpm, double seconds, double rate = kRate) {
    qrv::StereoBuffer b;
    b.sampleRate = rate;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    const auto beat = 60.0 / bpm * rate;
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

struct BeatErrors {
    double mean = 0.0;   // ms, positive when late
    double worst = 0.0;  // ms, largest distance from the grid
};

// Keys whose folded difference is the given shift (-6..+6).
std::pair<int, int> keysFor(int shift) {
    if (shift == -6) return {6, 0};
    return {0, (shift % 12 + 12) % 12};
}

// Renders `bars` bars of 120 BPM clicks at the target tempo and measures how far each beat's onset
// lies from the target grid. Transpositions below -6 come through chop and screw, which keeps the
// beats on their slices.
BeatErrors beatErrors(StretchEngine engine, const qrv::StereoBuffer& clicks, double targetTempo, int semitones,
                      int bars) {
    const bool screw = semitones < -6;
    const auto [sourceKey, targetKey] = keysFor(screw ? semitones + 12 : semitones);
    const qrv::StereoBuffer loop = qrv::renderLoopWithEngine(engine, clicks, qrv::Cue{}, 120.0, sourceKey, false,
                                                             targetTempo, targetKey, false, bars, screw);
    const double beat = 60.0 / targetTempo * kRate;
    BeatErrors errors;
    const int beats = 4 * bars;
    for (int j = 1; j < beats; ++j) {  // the first beat sits inside the loop's edge fade
        const double expected = j * beat;
        const double error = (onsetFrame(loop.channels[0], expected, 0.04 * kRate) - expected) / kRate * 1000.0;
        errors.mean += error / (beats - 1);
        errors.worst = std::max(errors.worst, std::fabs(error));
    }
    return errors;
}

// The bands the engine choice is judged in, by stretch ratio.
struct Band {
    const char* name;
    double low, high;
};
constexpr Band kBands[] = {
    {"below 0.4", 0.0, 0.4},  {"0.4-0.87", 0.4, 0.87},   {"0.87-1.33", 0.87, 1.3301},
    {"1.33-1.45", 1.3301, 1.45}, {"1.45-1.75", 1.45, 1.75}, {"above 1.75", 1.75, 1e9},
};

// Beat alignment of one engine over a grid of tempo changes and transpositions (4-bar loops of
// 120 BPM clicks), printed by stretch ratio; each band's worst error becomes a counter.
void BM_LoopEngineBeatAlignment(benchmark::State& state) {
    const auto engine = static_cast<StretchEngine>(state.range(0));
    const qrv::StereoBuffer clicks = clickTrack(120.0, 10.0);
    const double targetTempi[] = {40, 60, 80, 100, 110, 120, 135, 150, 170, 220};
    const int transpositions[] = {-18, -12, -9, -6, -3, 0, 3, 6};
    double worst[std::size(kBands)] = {};
    for (auto _ : state) {
        std::printf("beat alignment, %s engine (stretch ratio, target BPM, semitones: mean signed, worst ms):\n",
                    engineName(engine));
        std::printf("  the detector on the source itself: %+.2f ms\n",
                    (onsetFrame(clicks.channels[0], kRate, 0.04 * kRate) - kRate) / kRate * 1000.0);
        std::vector<std::pair<double, std::pair<double, int>>> grid;
        for (double tempo : targetTempi)
            for (int semitones : transpositions)
                grid.push_back({qrv::loopStretchRatio(120.0, tempo, semitones), {tempo, semitones}});
        std::sort(grid.begin(), grid.end());
        for (const auto& [ratio, setting] : grid) {
            const BeatErrors errors = beatErrors(engine, clicks, setting.first, setting.second, 4);
            std::printf("  r %5.3f  %3.0f BPM %+3d: %+6.2f %5.2f\n", ratio, setting.first, setting.second, errors.mean,
                        errors.worst);
            for (std::size_t b = 0; b < std::size(kBands); ++b)
                if (ratio >= kBands[b].low && ratio < kBands[b].high) worst[b] = std::max(worst[b], errors.worst);
        }
    }
    for (std::size_t b = 0; b < std::size(kBands); ++b) state.counters[std::string("worst_ms ") + kBands[b].name] = worst[b];
}
BENCHMARK(BM_LoopEngineBeatAlignment)
    ->ArgName("engine")
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// One 4-bar loop of demo song 0 (120 BPM, C major) in each band of stretch ratio, with each engine,
// and with the engine renderLoop chooses. Chop and screw below -6 semitones.
struct BandLoop {
    const char* band;
    double targetTempo;
    int semitones;
};
constexpr BandLoop kBandLoops[] = {
    {"r 0.064, two passes", 220, -18}, {"r 0.35", 120, -18}, {"r 0.63", 100, -11},
    {"r 1.20", 100, 0},                {"r 1.70", 100, 6},   {"r 4.24", 40, 6},
};

qrv::StereoBuffer renderBandLoop(int engine, const BandLoop& loop, const qrv::StereoBuffer& song) {
    const bool screw = loop.semitones < -6;
    const auto [sourceKey, targetKey] = keysFor(screw ? loop.semitones + 12 : loop.semitones);
    if (engine < 0)
        return qrv::renderLoop(song, qrv::Cue{}, 120.0, sourceKey, false, loop.targetTempo, targetKey, false, 4, screw);
    return qrv::renderLoopWithEngine(static_cast<StretchEngine>(engine), song, qrv::Cue{}, 120.0, sourceKey, false,
                                     loop.targetTempo, targetKey, false, 4, screw);
}

void BM_LoopPerBand(benchmark::State& state) {
    const qrv::StereoBuffer song = qrv::demoTrack(0, kRate);
    const BandLoop& loop = kBandLoops[state.range(0)];
    const int engine = static_cast<int>(state.range(1));
    for (auto _ : state) benchmark::DoNotOptimize(renderBandLoop(engine, loop, song));
    const StretchEngine used =
        engine < 0 ? qrv::loopStretchEngineFor(120.0, loop.targetTempo, loop.semitones)
                   : static_cast<StretchEngine>(engine);
    state.SetLabel(std::string(loop.band) + ", " + (engine < 0 ? "chosen: " : "") + engineName(used));
}
BENCHMARK(BM_LoopPerBand)
    ->ArgNames({"band", "engine"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {-1, 0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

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
qrv::StereoBuffer drumSource(double bpm, double rate = kRate) {
    qrv::StereoBuffer b;
    b.sampleRate = rate;
    const double beat = 60.0 / bpm * rate;
    const auto frames = static_cast<std::size_t>(17 * 4 * beat);
    for (auto& c : b.channels) c.assign(frames, 0.0f);
    std::uint32_t noise = 777u;
    for (std::size_t n = 0; n < frames; ++n) {
        const double inBeat = std::fmod(static_cast<double>(n), beat);
        const double inEighth = std::fmod(static_cast<double>(n), beat / 2.0);
        noise = noise * 1664525u + 1013904223u;
        const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
        const double kick = std::sin(6.283185307179586 * 55.0 * inBeat / rate) * std::exp(-inBeat / 4000.0);
        const double hat = 0.3 * white * std::exp(-inEighth / 300.0);
        b.channels[0][n] = static_cast<float>(0.6 * kick + hat);
        b.channels[1][n] = static_cast<float>(0.6 * kick - hat);
    }
    return b;
}

// The rebuild's long pole: the 16-bar drum loop, its channels together or apart, at its own tempo
// (r 1) and sped up to 120 BPM (r 0.92), where the split channels differ a little.
void BM_DrumLoop16Bars(benchmark::State& state) {
    const qrv::StereoBuffer drums = drumSource(110.0);
    const auto targetTempo = static_cast<double>(state.range(1));
    qrv::LoopRenderControl control;
    control.splitChannels = state.range(0) != 0;
    const auto render = [&](const qrv::LoopRenderControl& how) {
        return qrv::renderLoop(drums, qrv::Cue{}, 110.0, 0, false, targetTempo, 0, false, 16, false, how);
    };
    qrv::StereoBuffer loop;
    for (auto _ : state) benchmark::DoNotOptimize(loop = render(control));
    if (control.splitChannels) {
        // How far the split render lies from the stereo one, in dB below the loop's level.
        const qrv::StereoBuffer together = render({});
        double level = 0.0, difference = 0.0;
        for (int c = 0; c < 2; ++c) {
            for (std::size_t i = 0; i < together.frames(); ++i) {
                level += static_cast<double>(together.channels[c][i]) * together.channels[c][i];
                const double d = static_cast<double>(together.channels[c][i]) - loop.channels[c][i];
                difference += d * d;
            }
        }
        state.counters["difference_dB"] = 10.0 * std::log10(difference / level + 1e-30);
    }
}
BENCHMARK(BM_DrumLoop16Bars)
    ->ArgNames({"split_channels", "target_bpm"})
    ->ArgsProduct({{0, 1}, {110, 120}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// Beat alignment of untransposed loops (the drum loop, or a deck already in the target key) as
// the target tempo speeds a source up, r 0.40 to 0.90: click tracks and the drum pattern at 80,
// 100 and 120 BPM, every target up to 220 BPM, `bars` bars at `rate`. The detector's offset on
// the source is taken off. Prints every render; each band's worst error becomes a counter. On the
// drum pattern the short window smears each kick's first cycle when speeding up (also above 0.87),
// so the detector there finds some beats up to a cycle's half late; the standard window does not.
void BM_UntransposedBeatAlignment(benchmark::State& state) {
    const auto engine = static_cast<StretchEngine>(state.range(0));
    const int bars = static_cast<int>(state.range(1));
    const bool drums = state.range(2) != 0;
    const auto rate = static_cast<double>(state.range(3));
    constexpr double kEdges[] = {0.40, 0.50, 0.60, 0.70, 0.80, 0.87, 0.905};
    constexpr std::size_t kBandCount = std::size(kEdges) - 1;
    double worst[kBandCount] = {};
    for (auto _ : state) {
        std::printf("untransposed beat alignment, %s engine, %s, %d bars, %.0f Hz (r, source -> target BPM: "
                    "mean signed, worst ms):\n",
                    engineName(engine), drums ? "drums" : "clicks", bars, rate);
        for (double sourceTempo : {80.0, 100.0, 120.0}) {
            const double seconds = (bars + 1) * 240.0 / sourceTempo;
            const qrv::StereoBuffer source = drums ? drumSource(sourceTempo, rate) : clickTrack(sourceTempo, seconds, rate);
            const double sourceBeat = 60.0 / sourceTempo * rate;
            const double bias = onsetFrame(source.channels[0], sourceBeat, 0.04 * rate) - sourceBeat;
            for (int step = 0; step <= 25; ++step) {
                const double ratio = 0.40 + 0.02 * step;
                const double targetTempo = sourceTempo / ratio;
                if (targetTempo > 220.0) continue;
                const qrv::StereoBuffer loop = qrv::renderLoopWithEngine(engine, source, qrv::Cue{}, sourceTempo, 0, false,
                                                                         targetTempo, 0, false, bars, false);
                const double beat = 60.0 / targetTempo * rate;
                BeatErrors errors;
                const int beats = 4 * bars;
                for (int j = 1; j < beats; ++j) {  // the first beat sits inside the loop's edge fade
                    const double expected = j * beat;
                    const double error =
                        (onsetFrame(loop.channels[0], expected + bias, 0.04 * rate) - bias - expected) / rate * 1000.0;
                    errors.mean += error / (beats - 1);
                    errors.worst = std::max(errors.worst, std::fabs(error));
                }
                std::printf("  r %5.3f  %3.0f -> %5.1f BPM: %+6.2f %5.2f\n", ratio, sourceTempo, targetTempo, errors.mean,
                            errors.worst);
                for (std::size_t b = 0; b < kBandCount; ++b)
                    if (ratio >= kEdges[b] - 1e-9 && ratio < kEdges[b + 1] - 1e-9) worst[b] = std::max(worst[b], errors.worst);
            }
        }
    }
    for (std::size_t b = 0; b < kBandCount; ++b) {
        char name[40];
        std::snprintf(name, sizeof name, "worst_ms %.2f-%.2f", kEdges[b], std::min(kEdges[b + 1], 0.9));
        state.counters[name] = worst[b];
    }
}
BENCHMARK(BM_UntransposedBeatAlignment)
    ->ArgNames({"engine", "bars", "drums", "rate"})
    ->ArgsProduct({{0, 1}, {4}, {0, 1}, {48000}})
    ->ArgsProduct({{0}, {16}, {0, 1}, {48000}})
    ->Args({0, 2, 0, 44100})
    ->Args({0, 16, 1, 44100})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The longest time between two polls of the cancel check, which bounds how late a cancelled
// render ends: 4 bars of demo song 0 with each engine, and the drum loop split.
void BM_CancelPollInterval(benchmark::State& state) {
    const qrv::StereoBuffer song = qrv::demoTrack(0, kRate);
    const auto engine = static_cast<StretchEngine>(state.range(0));
    double longest = 0.0;
    for (auto _ : state) {
        auto last = std::chrono::steady_clock::now();
        qrv::LoopRenderControl control;
        control.splitChannels = state.range(1) != 0;
        control.cancel = [&] {
            const auto now = std::chrono::steady_clock::now();
            longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
            return false;
        };
        benchmark::DoNotOptimize(qrv::renderLoopWithEngine(engine, song, qrv::Cue{}, 120.0, 0, false, 100.0, 3, false,
                                                           4, false, control));
    }
    state.counters["longest_gap_ms"] = longest;
    state.SetLabel(engineName(engine));
}
BENCHMARK(BM_CancelPollInterval)
    ->ArgNames({"engine", "split_channels"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// What the engine does after a settings change, one loop after another: four loops for each deck
// and the drum loop, its channels split. The counters give each route's share of the time: deck A
// at r 1.22 (short window), deck B at r 0.68 (standard window), the drum loop at r 1.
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
    qrv::LoopRenderControl split;
    split.splitChannels = true;
    double seconds[3] = {};
    const auto timed = [&seconds](int route, auto&& render) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(render());
        seconds[route] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        for (int d = 0; d < 2; ++d) {
            for (int cue = 0; cue < 4; ++cue) {
                const qrv::Cue start{cue * 4 * decks[d].bar, 1.0, "Loop"};
                timed(d, [&] {
                    return qrv::renderLoop(decks[d].source, start, decks[d].tempo, decks[d].key, false, targetTempo,
                                           targetKey, false, 4, false);
                });
            }
        }
        timed(2, [&] {
            return qrv::renderLoop(drums, qrv::Cue{}, targetTempo, 0, false, targetTempo, 0, false, 16, false, split);
        });
    }
    const double total = seconds[0] + seconds[1] + seconds[2];
    state.counters["deckA_short_%"] = 100.0 * seconds[0] / total;
    state.counters["deckB_standard_%"] = 100.0 * seconds[1] / total;
    state.counters["drums_split_%"] = 100.0 * seconds[2] / total;
}
BENCHMARK(BM_RebuildLoops)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
