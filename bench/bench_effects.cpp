// The effects engine per block: every mode with all macros away from neutral and all builds on,
// timed block by block (median and worst), and the silent tail after loud input.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "audio/effects/Effects.h"

namespace {

constexpr std::array<float, 8> kBusyMacros = {0.8f, 0.6f, 0.5f, 0.2f, 0.4f, 0.7f, 0.6f, 0.8f};
constexpr std::array<bool, 4> kAllBuilds = {true, true, true, true};

std::vector<float> noiseBlock(std::size_t frames, std::uint32_t seed) {
    std::vector<float> v(frames);
    std::uint32_t state = seed * 2654435761u + 1u;
    for (float& x : v) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        x = (static_cast<float>(state) / 4294967296.0f * 2.0f - 1.0f) * 0.8f;
    }
    return v;
}

// Microseconds of each block of `seconds` of audio: loud noise for `loudSeconds`, then silence.
std::vector<double> blockTimes(int mode, double rate, int block, double seconds, double loudSeconds) {
    qrv::Effects effects;
    effects.prepare(rate, block);
    const auto blocks = static_cast<std::size_t>(seconds * rate / block);
    const auto loudBlocks = static_cast<std::size_t>(loudSeconds * rate / block);
    const std::vector<float> sourceLeft = noiseBlock(static_cast<std::size_t>(block) * 64, 1);
    const std::vector<float> sourceRight = noiseBlock(static_cast<std::size_t>(block) * 64, 2);
    std::vector<float> left(static_cast<std::size_t>(block)), right(static_cast<std::size_t>(block));
    std::vector<double> times;
    times.reserve(blocks);
    const double tempo = 128.0;
    double beat = 0.0;
    for (std::size_t n = 0; n < blocks; ++n) {
        if (n < loudBlocks) {
            const std::size_t offset = (n % 64) * static_cast<std::size_t>(block);
            std::copy_n(sourceLeft.begin() + static_cast<std::ptrdiff_t>(offset), block, left.begin());
            std::copy_n(sourceRight.begin() + static_cast<std::ptrdiff_t>(offset), block, right.begin());
        } else {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
        }
        const auto start = std::chrono::steady_clock::now();
        effects.process(left.data(), right.data(), block, tempo, beat, mode, 1.0f, 0.6f, kBusyMacros, kAllBuilds, 8);
        const auto stop = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(left.data());
        times.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
        beat += block * tempo / (60.0 * rate);
    }
    return times;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

double worst(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

// args: mode, rate, block size. Three seconds of noise per run.
void BM_EffectsModeBlock(benchmark::State& state) {
    const auto mode = static_cast<int>(state.range(0));
    const auto rate = static_cast<double>(state.range(1));
    const auto block = static_cast<int>(state.range(2));
    std::vector<double> all;
    for (auto _ : state) {
        const std::vector<double> times = blockTimes(mode, rate, block, 3.0, 3.0);
        all.insert(all.end(), times.begin(), times.end());
    }
    state.counters["median_us"] = median(all);
    state.counters["worst_us"] = worst(all);
    state.counters["blocks"] = static_cast<double>(all.size());
}
BENCHMARK(BM_EffectsModeBlock)
    ->ArgNames({"mode", "rate", "block"})
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (int mode = 0; mode < qrv::kEffectModeCount; ++mode) {
            b->Args({mode, 48000, 512});
            b->Args({mode, 44100, 256});
        }
    })
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// The same block-by-block timing of a fixed piece of arithmetic (a dependent chain of about 80 us
// on a current core), as many blocks as one run of the mode benchmark above times. Its work never
// changes, so the spread between its median and its worst block is what the machine itself (timer,
// scheduler, hypervisor) adds to any block: read the effects' worst blocks against it.
void BM_EffectsTimingFloor(benchmark::State& state) {
    std::vector<double> all;
    const auto blocks = static_cast<std::size_t>(3.0 * 48000.0 / 512.0);
    for (auto _ : state) {
        for (std::size_t n = 0; n < blocks; ++n) {
            const auto start = std::chrono::steady_clock::now();
            double x = 1.0001;
            for (int i = 0; i < 40000; ++i) x = x * 1.0000001 + 1e-9;
            benchmark::DoNotOptimize(x);
            const auto stop = std::chrono::steady_clock::now();
            all.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
        }
    }
    state.counters["median_us"] = median(all);
    state.counters["worst_us"] = worst(all);
    state.counters["blocks"] = static_cast<double>(all.size());
}
BENCHMARK(BM_EffectsTimingFloor)->Iterations(2)->Unit(benchmark::kMillisecond);

// One second of loud noise, then 90 s of silence at 48 kHz in 512-frame blocks, long enough for the
// feedback loops to decay into the subnormal range: the tail's blocks must cost what the loud ones cost.
void BM_EffectsSilentTail(benchmark::State& state) {
    const auto mode = static_cast<int>(state.range(0));
    const double rate = 48000.0;
    const int block = 512;
    const auto loudBlocks = static_cast<std::ptrdiff_t>(1.0 * rate / block);
    const auto lastSecond = static_cast<std::ptrdiff_t>(rate / block);
    std::vector<double> loud, tail, last;
    for (auto _ : state) {
        const std::vector<double> times = blockTimes(mode, rate, block, 91.0, 1.0);
        loud.insert(loud.end(), times.begin(), times.begin() + loudBlocks);
        tail.insert(tail.end(), times.begin() + loudBlocks, times.end());
        last.insert(last.end(), times.end() - lastSecond, times.end());
    }
    state.counters["loud_median_us"] = median(loud);
    state.counters["tail_median_us"] = median(tail);
    state.counters["tail_worst_us"] = worst(tail);
    state.counters["last_second_median_us"] = median(last);
}
// The base chain (Beat Repeat) and the modes with their own feedback or decaying state.
BENCHMARK(BM_EffectsSilentTail)
    ->ArgName("mode")
    ->Apply([](benchmark::internal::Benchmark* b) {
        using enum qrv::EffectMode;
        for (const qrv::EffectMode mode : {BeatRepeat, PhaserHex, MetalComb, DubBounce, GhostHall, FreezeChamber, FlangerJet,
                                           WaveFold, SubDestroyer})
            b->Arg(qrv::modeNumber(mode));
    })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
