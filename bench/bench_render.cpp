// The render tool's whole render of a score (examples/demo.qrv unless QRV_BENCH_SCORE names
// another), split into its phases: loading and analysis, the setup rebuilds that follow each
// queued load and edit, playing the take, and its export; plus one full rebuild for comparison.
// The score's sources must exist: scripts/bench-render.sh (or scripts/demo.sh) writes the demo's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "analysis/Analysis.h"
#include "audio/AudioIO.h"
#include "engine/Engine.h"
#include "engine/support/Support.h"
#include "render/ScoreFile.h"
#include "render/ScoreSteps.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 120000;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

fs::path scorePath() {
    if (const char* chosen = std::getenv("QRV_BENCH_SCORE")) return chosen;
    // build/<tree>/bench/qrv_bench → the source tree's examples folder
    return qrv::programDirectory().parent_path().parent_path().parent_path() / "examples" / "demo.qrv";
}

// What the load jobs spend before their rebuilds: decoding and analysing the three sources.
double loadAndAnalysisSeconds(const qrv::Score& score) {
    const auto start = Clock::now();
    for (const qrv::ScoreTrack& track : score.tracks) {
        const qrv::StereoBuffer audio = qrv::readAudio(track.path);
        benchmark::DoNotOptimize(qrv::analyze(audio, {}, {}));
    }
    return secondsSince(start);
}

void ScoreRender(benchmark::State& state) {
    qrv::Score score;
    try {
        score = qrv::readScore(scorePath());
    } catch (const std::exception& e) {
        state.SkipWithError((std::string(e.what()) + " Run scripts/bench-render.sh first.").c_str());
        return;
    }
    const fs::path output = fs::temp_directory_path() / "qrv-bench-render-take.wav";

    for (auto _ : state) {
        const double loading = loadAndAnalysisSeconds(score);

        const auto start = Clock::now();
        qrv::Engine engine;
        engine.prepare(qrv::kRenderRate, qrv::kRenderBlockFrames);
        qrv::setScoreParameters(engine, score);
        qrv::RenderBlock block;
        qrv::adoptScoreTempo(engine, score, block);
        qrv::queueSources(engine, score);
        if (!engine.waitUntilReady(kWaitMs)) state.SkipWithError("The setup timed out.");
        const double setup = secondsSince(start);

        const auto takeStart = Clock::now();
        engine.setParameter(qrv::kParamDrumLoop, 1.0f);
        engine.armTake();
        qrv::playCues(engine, score, block);
        const double play = secondsSince(takeStart);
        const auto exportStart = Clock::now();
        engine.exportTake(output.string());
        engine.waitUntilReady(kWaitMs);
        const double exporting = secondsSince(exportStart);
        const double whole = secondsSince(start);
        if (!engine.snapshot().takeReady || !fs::is_regular_file(output)) state.SkipWithError("The take failed.");

        // One full rebuild: a new host tempo makes every loop and the drum loop render again.
        const auto fullStart = Clock::now();
        qrv::RenderBlock scratch;
        engine.process(scratch.left.data(), scratch.right.data(), 1, score.bpm + 7.0, 0.0, true);
        engine.waitUntilReady(kWaitMs);
        const double fullRebuild = secondsSince(fullStart);

        const double setupRebuilds = setup - loading;
        state.counters["load_analysis_s"] = loading;
        state.counters["setup_rebuilds_s"] = setupRebuilds;
        state.counters["take_play_s"] = play;
        state.counters["take_export_s"] = exporting;
        state.counters["whole_render_s"] = whole;
        state.counters["full_rebuild_s"] = fullRebuild;
        state.counters["rebuilds_per_full"] = setupRebuilds / fullRebuild;
        state.counters["whole_per_full"] = whole / fullRebuild;
        std::error_code ignored;
        fs::remove(output, ignored);
    }
}

BENCHMARK(ScoreRender)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
