// The engine's audio path per block with everything sounding: eight pads, the drum loop and a take
// recording, in every effect mode (full mix, macros away from neutral, all builds on), at 48 kHz in
// blocks of 512 and at 44.1 kHz in blocks of 256: median, 99th percentile and worst block. Also the
// snapshot a user interface takes every 33 ms, with three loaded decks: time and bytes copied.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/Engine.h"
#include "shared/ParameterValues.h"
#include "tests/support/EngineTestPeer.h"

namespace {

using qrv::Engine;
using qrv::EngineTestPeer;

constexpr std::array<float, 8> kBusyMacros = {0.8f, 0.6f, 0.5f, 0.2f, 0.4f, 0.7f, 0.6f, 0.8f};

std::vector<float> noise(std::size_t frames, std::uint32_t seed) {
    std::vector<float> v(frames);
    std::uint32_t state = seed * 2654435761u + 1u;
    for (float& x : v) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        x = (static_cast<float>(state) / 4294967296.0f * 2.0f - 1.0f) * 0.5f;
    }
    return v;
}

qrv::StereoBuffer noiseBuffer(double rate, std::size_t frames, std::uint32_t seed) {
    qrv::StereoBuffer b;
    b.sampleRate = rate;
    b.channels[0] = noise(frames, seed);
    b.channels[1] = noise(frames, seed + 1000);
    return b;
}

// Four-bar pad loops and a 16-bar drum loop at 120 BPM, published from the worker.
void publishLoops(Engine& engine, double rate) {
    auto set = std::make_unique<Engine::RenderSet>();
    const auto loopFrames = static_cast<std::size_t>(8.0 * rate);
    for (int d = 0; d < 2; ++d)
        for (int j = 0; j < 4; ++j) set->loops[d][j] = noiseBuffer(rate, loopFrames, 4u * d + j + 1);
    set->drums = noiseBuffer(std::min(rate, 48000.0), static_cast<std::size_t>(32.0 * std::min(rate, 48000.0)), 99);
    set->bpm = 120.0;
    set->sampleRate = rate;
    auto holder = std::make_shared<std::unique_ptr<Engine::RenderSet>>(std::move(set));
    EngineTestPeer::enqueue(engine, [&engine, holder] {
        (*holder)->id = EngineTestPeer::nextGeneration(engine);
        EngineTestPeer::publish(engine, std::move(*holder));
    });
    if (!engine.waitUntilReady(20000)) throw std::runtime_error("The engine did not become ready.");
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
    return v[at];
}

// args: effect mode, rate, block size. 2000 timed blocks after 100 untimed ones.
void BM_EngineProcessBlock(benchmark::State& state) {
    const auto mode = static_cast<int>(state.range(0));
    const auto rate = static_cast<double>(state.range(1));
    const auto block = static_cast<int>(state.range(2));
    Engine engine;
    engine.prepare(rate, block);
    if (!engine.waitUntilReady(20000)) throw std::runtime_error("The engine did not become ready.");
    publishLoops(engine, rate);
    engine.setParameter(qrv::kParamLaunchQuantize, 0.0f);
    for (int pad = 0; pad < 8; ++pad) engine.setParameter(qrv::kParamPadFirst + pad, 1.0f);
    engine.setParameter(qrv::kParamDrumLoop, 1.0f);
    engine.setParameter(qrv::kParamEffectMode, qrv::choiceValue(mode, qrv::kEffectModeCount - 1));
    engine.setParameter(qrv::kParamEffectMix, 1.0f);
    for (int m = 0; m < 8; ++m) engine.setParameter(qrv::kParamMacroFirst + m, kBusyMacros[m]);
    for (int b = 0; b < 4; ++b) engine.setParameter(qrv::kParamBuildFirst + b, 1.0f);
    engine.setParameter(qrv::kParamTakeLength, 1.0f);  // 64 bars: recording throughout
    engine.armTake();

    std::vector<float> left(static_cast<std::size_t>(block)), right(static_cast<std::size_t>(block));
    std::vector<double> times;
    for (auto _ : state) {
        for (int n = 0; n < 2100; ++n) {
            // TIME WARP is held as a user would hold it, so it does not spring back.
            if (n % 8 == 0) engine.setParameter(qrv::kParamMacroFirst + qrv::kMacroTimeWarp, kBusyMacros[qrv::kMacroTimeWarp]);
            const auto start = std::chrono::steady_clock::now();
            engine.process(left.data(), right.data(), block, 0.0, -1.0, false);
            const auto stop = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(left.data());
            if (n >= 100) times.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
        }
    }
    if (EngineTestPeer::takeState(engine) != Engine::kTakeRecording) state.SkipWithError("The take stopped recording.");
    state.counters["median_us"] = percentile(times, 0.5);
    state.counters["p99_us"] = percentile(times, 0.99);
    state.counters["worst_us"] = percentile(times, 1.0);
}
BENCHMARK(BM_EngineProcessBlock)
    ->ArgNames({"mode", "rate", "block"})
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (int mode = 0; mode < qrv::kEffectModeCount; ++mode) {
            b->Args({mode, 48000, 512});
            b->Args({mode, 44100, 256});
        }
    })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Three decks holding a 12-minute source each: full waveforms, four labelled cues, long texts.
void BM_EngineSnapshot(benchmark::State& state) {
    Engine engine;
    for (int deck = 0; deck < 3; ++deck) {
        qrv::DeckView view;
        view.title = "a rather long file name of a twelve minute source " + std::to_string(deck) + ".flac";
        view.path = "/home/someone/Music/Some Artist/Some Album/" + view.title;
        view.status = "Loops ready";
        view.duration = 720.0;
        view.loaded = true;
        view.waveform = noise(2048, 7u + deck);
        for (auto& cue : view.cues) cue.label = "Phrase change after a quiet bar";
        EngineTestPeer::setDeckView(engine, deck, view);
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        qrv::UiSnapshot s = engine.snapshot();
        benchmark::DoNotOptimize(s);
        if (bytes == 0) {
            bytes = sizeof s + s.status.capacity() + s.midiStatus.capacity() + s.takeStatus.capacity();
            for (const auto& d : s.decks) {
                bytes += d.waveform.size() * sizeof(float) + d.title.capacity() + d.status.capacity() +
                         d.path.capacity() + d.source.capacity();
                for (const auto& c : d.cues) bytes += c.label.capacity();
            }
        }
    }
    state.counters["bytes_copied"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EngineSnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace
