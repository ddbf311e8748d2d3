// Resampling and demo synthesis.
#include <benchmark/benchmark.h>

#include <cmath>

#include "audio/AudioIO.h"

namespace {

// Times resampling five minutes of two-tone stereo from 44100 to 48000 Hz, and generating a demo
// track at 48000 Hz for the arguments 0 and 1.
qrv::StereoBuffer fiveMinuteSource() {
    qrv::StereoBuffer b;
    b.sampleRate = 44100;
    const std::size_t n = 5 * 60 * 44100;
    for (auto& c : b.channels) c.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        b.channels[0][i] = static_cast<float>(0.5 * std::sin(0.05 * static_cast<double>(i)));
        b.channels[1][i] = static_cast<float>(0.5 * std::sin(0.031 * static_cast<double>(i)));
    }
    return b;
}

void BM_ResampleFiveMinutes44100To48000(benchmark::State& state) {
    // Built once ahead of the loop, so only the conversion is timed, including the filter table
    // that resampleAudio rebuilds on each call.
    const qrv::StereoBuffer source = fiveMinuteSource();
    for (auto _ : state) benchmark::DoNotOptimize(qrv::resampleAudio(source, 48000));
}
BENCHMARK(BM_ResampleFiveMinutes44100To48000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_DemoTrack(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(qrv::demoTrack(static_cast<int>(state.range(0)), 48000));
}
BENCHMARK(BM_DemoTrack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
