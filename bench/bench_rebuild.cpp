// The loop rebuild a user waits for after every tempo, key or loop-length change: the demo songs
// in decks A and B (four 4-bar loops each) and a 16-bar drum source, all at 48 kHz.
//
// Routes: the old sequential rendering, a full parallel rebuild with an empty cache, a key change
// (deck loops only), a reroll of one deck (its changed cues only) and an unchanged rebuild.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/Analysis.h"
#include "audio/AudioIO.h"
#include "engine/Engine.h"
#include "engine/LoopBuilder.h"
#include "engine/SourceRules.h"
#include "tests/support/TestAudio.h"

namespace {

using qrv::LoopRequest;
using qrv::StereoBuffer;
using qrv::test::onsetFrame;

constexpr double kRate = 48000.0;
constexpr double kDrumTempo = 100.0;
constexpr double kTargetTempo = 110.0;

// Kick on every beat, snare on two and four, a hat on every eighth: 17 bars at 100 BPM.
StereoBuffer drumSource() {
    StereoBuffer b;
    b.sampleRate = kRate;
    const double beat = 60.0 / kDrumTempo * kRate;
    const auto frames = static_cast<std::size_t>(17 * 4 * beat);
    for (auto& c : b.channels) c.assign(frames, 0.0f);
    std::uint32_t noise = 99u;
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n);
        const double inBeat = std::fmod(t, beat);
        const double inEighth = std::fmod(t, beat / 2.0);
        const bool backbeat = static_cast<long>(t / beat) % 2 == 1;
        noise = noise * 1664525u + 1013904223u;
        const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
        const double kick = std::sin(6.283185307179586 * 55.0 * inBeat / kRate) * std::exp(-inBeat / 4000.0);
        const double snare = backbeat ? 0.5 * white * std::exp(-inBeat / 2500.0) : 0.0;
        const double hat = 0.2 * white * std::exp(-inEighth / 300.0);
        b.channels[0][n] = static_cast<float>(0.6 * kick + snare + hat);
        b.channels[1][n] = static_cast<float>(0.6 * kick + snare - hat);
    }
    return b;
}

struct Deck {
    std::shared_ptr<const StereoBuffer> audio;
    qrv::AnalysisResult analysis;
};

// The two demo songs, analysed and given their cues as an install does, and the drum source.
struct Workload {
    std::array<Deck, 2> decks;
    std::shared_ptr<const StereoBuffer> drums = std::make_shared<const StereoBuffer>(drumSource());

    Workload() {
        for (int d = 0; d < 2; ++d) {
            decks[d].audio = std::make_shared<const StereoBuffer>(qrv::demoTrack(d, kRate));
            decks[d].analysis = qrv::analyze(*decks[d].audio, {}, {});
            decks[d].analysis.cues = qrv::chooseCues(decks[d].analysis, qrv::durationOf(*decks[d].audio), 4, false,
                                                     6732u + d, true);
        }
    }

    // The requests of one rebuild to the target key (D minor unless changed), as the engine makes them.
    std::vector<LoopRequest> requests(int targetKey = 2, bool targetMinor = true,
                                      double targetTempo = kTargetTempo) const {
        std::vector<LoopRequest> all;
        for (const Deck& deck : decks) {
            for (const qrv::Cue& cue : deck.analysis.cues) {
                if (!(cue.score > 0.0)) continue;
                LoopRequest r;
                r.source = {deck.audio, 0, kRate};
                r.cueStart = cue.start;
                r.sourceTempo = deck.analysis.bpm;
                r.sourceKey = deck.analysis.key;
                r.sourceMinor = deck.analysis.minor;
                r.targetTempo = targetTempo;
                r.targetKey = targetKey;
                r.targetMinor = targetMinor;
                r.bars = 4;
                all.push_back(r);
            }
        }
        LoopRequest drum;
        drum.source = {drums, 0, kRate};
        drum.sourceTempo = kDrumTempo;
        drum.targetTempo = targetTempo;
        drum.bars = 16;
        drum.splitChannels = true;
        all.push_back(drum);
        return all;
    }
};

const Workload& workload() {
    static const Workload instance;
    return instance;
}

// The largest distance, in ms, of a drum loop's beats from the target tempo's grid. The
// detector's own offset is measured on the source and taken off.
double worstDrumBeatMs(const StereoBuffer& loop, const StereoBuffer& source, double targetTempo) {
    const double sourceBeat = 60.0 / kDrumTempo * kRate;
    const double bias = onsetFrame(source.channels[0], sourceBeat, 0.04 * kRate) - sourceBeat;
    const double beat = 60.0 / targetTempo * loop.sampleRate;
    double worst = 0.0;
    for (int j = 1; j < 64; ++j) {  // the first beat sits inside the loop's edge fade
        const double expected = j * beat;
        const double error = onsetFrame(loop.channels[0], expected + bias, 0.04 * kRate) - bias - expected;
        worst = std::max(worst, std::fabs(error) / loop.sampleRate * 1000.0);
    }
    return worst;
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void reportCounts(benchmark::State& state, const qrv::LoopBuilder::Result& result) {
    state.counters["rendered"] = static_cast<double>(result.rendered);
    state.counters["reused"] = static_cast<double>(result.reused);
    state.counters["peak_MB"] = peakMegabytes();
}

double cacheMegabytes(const qrv::LoopBuilder& builder) {
    return static_cast<double>(builder.loopCache().bytes()) / (1024.0 * 1024.0);
}

// Before: every loop rendered one after another, nothing kept.
void BM_RebuildSequential(benchmark::State& state) {
    const std::vector<LoopRequest> requests = workload().requests();
    for (auto _ : state) {
        for (const LoopRequest& r : requests) {
            benchmark::DoNotOptimize(qrv::renderLoop(*r.source.audio, qrv::Cue{r.cueStart, 1.0, "Loop"},
                                                     r.sourceTempo, r.sourceKey, r.sourceMinor, r.targetTempo,
                                                     r.targetKey, r.targetMinor, r.bars, r.chopAndScrew));
        }
    }
    state.counters["loops"] = static_cast<double>(requests.size());
}
BENCHMARK(BM_RebuildSequential)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// A full rebuild: nothing cached, every loop rendered at the same time. Target 0 is the default
// 120 BPM / C major (deck A untouched, deck B and the drums mildly stretched); target 1 is
// 110 BPM / D minor, where every deck loop needs the standard window.
void BM_RebuildFull(benchmark::State& state) {
    const bool harder = state.range(0) != 0;
    const double tempo = harder ? kTargetTempo : 120.0;
    const std::vector<LoopRequest> requests = workload().requests(harder ? 2 : 0, harder, tempo);
    qrv::LoopBuilder::Result result;
    double cached = 0.0;
    for (auto _ : state) {
        qrv::LoopBuilder builder;
        result = builder.build(requests, {});
        cached = cacheMegabytes(builder);
    }
    reportCounts(state, result);
    state.counters["cache_MB"] = cached;
    state.counters["drum_worst_ms"] = worstDrumBeatMs(*result.loops.back(), *workload().drums, tempo);
    int standard = 0;
    for (const LoopRequest& r : requests) standard += qrv::stretchEngineFor(r) == qrv::StretchEngine::FinerStandard;
    state.counters["standard_window_loops"] = standard;
}
BENCHMARK(BM_RebuildFull)->ArgName("target")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(3)->UseRealTime();

// Each loop on its own, to show what the full rebuild waits for.
void BM_RebuildOneLoop(benchmark::State& state) {
    const std::vector<LoopRequest> requests = workload().requests();
    const LoopRequest& r = requests[static_cast<std::size_t>(state.range(0)) % requests.size()];
    for (auto _ : state) {
        qrv::LoopBuilder builder;
        benchmark::DoNotOptimize(builder.build({r}, {}));
    }
    state.SetLabel(r.bars == 16 ? "drum loop, 16 bars" : "deck loop, 4 bars");
}
BENCHMARK(BM_RebuildOneLoop)->DenseRange(0, 8)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A key change: the deck loops are rendered again, the drum loop is not.
void BM_RebuildKeyChange(benchmark::State& state) {
    const Workload& w = workload();
    qrv::LoopBuilder builder;
    builder.build(w.requests(2, true), {});
    qrv::LoopBuilder::Result result;
    int key = 3;
    for (auto _ : state) result = builder.build(w.requests(key++ % 12, true), {});
    reportCounts(state, result);
}
BENCHMARK(BM_RebuildKeyChange)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A reroll of deck A: only its changed cues are rendered.
void BM_RebuildReroll(benchmark::State& state) {
    const Workload& w = workload();
    qrv::LoopBuilder builder;
    builder.build(w.requests(), {});
    qrv::LoopBuilder::Result result;
    double shift = 0.0;
    for (auto _ : state) {
        std::vector<LoopRequest> requests = w.requests();
        shift += 0.5;
        for (std::size_t i = 0; i < 2; ++i) requests[i].cueStart += shift;  // two of deck A's cues moved
        result = builder.build(requests, {});
    }
    reportCounts(state, result);
}
BENCHMARK(BM_RebuildReroll)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Nothing changed (a stem fallback, a setting that does not reach the loops): nothing rendered.
void BM_RebuildUnchanged(benchmark::State& state) {
    const Workload& w = workload();
    const std::vector<LoopRequest> requests = w.requests();
    qrv::LoopBuilder builder;
    builder.build(requests, {});
    qrv::LoopBuilder::Result result;
    for (auto _ : state) result = builder.build(requests, {});
    reportCounts(state, result);
}
BENCHMARK(BM_RebuildUnchanged)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same through the engine: the demo songs and the drum source loaded, then a tempo change
// (every loop rendered again), timed until waitUntilReady sees the new set. Includes the worker's
// idle poll (up to 25 ms) and the readiness poll (up to 20 ms).
void BM_EngineRebuildAfterTempoChange(benchmark::State& state) {
    char folder[] = "/tmp/qrv-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    setenv("XDG_DATA_HOME", folder, 1);
    const std::string drumPath = std::string(folder) + "/drums.wav";
    qrv::writeAudio(*workload().drums, drumPath);
    {
        qrv::Engine engine;
        engine.prepare(kRate, 512);
        engine.setParameter(qrv::kParamTargetKey, qrv::choiceValue(2, 11));  // D
        engine.setParameter(qrv::kParamTargetMode, 1.0f);
        engine.loadDemo();
        engine.loadFile(2, drumPath);
        if (!engine.waitUntilReady(600000)) state.SkipWithError("the engine did not get ready");
        double tempo = kTargetTempo;
        for (auto _ : state) {
            tempo -= 0.5;  // a tempo not seen before, so nothing is cached; every loop keeps its engine
            engine.setParameter(qrv::kParamTargetTempo, qrv::valueFromTempo(tempo));
            if (!engine.waitUntilReady(600000)) state.SkipWithError("the rebuild did not finish");
        }
        state.counters["peak_MB"] = peakMegabytes();
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_EngineRebuildAfterTempoChange)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace
