// Runs the audio path on one thread while another drives the engine from every side, as a user
// interface and the worker would at once. Meant for the ThreadSanitizer build as much as any.
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "tests/support/EngineRun.h"
#include "tests/support/EngineTestPeer.h"
#include "tests/support/RealtimeProbe.h"

namespace qrv {
namespace {

using Peer = EngineTestPeer;
using Clock = std::chrono::steady_clock;
using EngineStress = test::RealtimeCheckedTest;

constexpr auto kStressTime = std::chrono::seconds(3);

TEST_F(EngineStress, AudioPathBesideParametersJobsSnapshotsAndPublishing) {
    Engine engine;
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> blocks{0};
    std::thread audio([&] {
        std::vector<float> l(256), r(256);
        double hostBeat = 0.0;
        while (!done.load()) {
            engine.process(l.data(), r.data(), 256, 120.0, hostBeat, true);
            hostBeat += 256 * 120.0 / (60.0 * 48000.0);
            blocks.fetch_add(1);
        }
    });

    std::mt19937 random(17);
    std::uniform_int_distribution<int> anyId(0, kParamCount - 1);
    std::uniform_real_distribution<float> anyValue(0.0f, 1.0f);
    std::atomic<int> jobsRun{0};
    int jobsQueued = 0;
    const auto end = Clock::now() + kStressTime;
    for (int round = 0; Clock::now() < end; ++round) {
        engine.setParameter(anyId(random), anyValue(random));
        engine.setParameter(kParamPadFirst + round % 8, round % 3 == 0 ? 0.0f : 1.0f);
        engine.noteOn(36 + round % 8, anyValue(random));
        if (round % 5 == 0) engine.noteOff(36 + round % 7);
        if (round % 7 == 0) engine.armTake();
        if (round % 11 == 0) engine.cancelTake();
        if (round % 13 == 0) engine.learnMidi(round % 8);
        if (round % 17 == 0) engine.stopAll();
        if (round % 19 == 0) engine.endGesture(kParamMacroFirst);
        const UiSnapshot s = engine.snapshot();
        EXPECT_LE(s.outputLevel, 1.0f);
        if (round % 23 == 0) {
            test::LoopSetSpec shape;
            shape.loopFrames = 2000 + 37 * static_cast<std::size_t>(round % 50);
            shape.drumFrames = 6400;
            auto holder = std::make_shared<std::unique_ptr<Engine::RenderSet>>(test::loopSet(shape));
            Peer::enqueue(engine, [&engine, &jobsRun, holder] {
                (*holder)->id = Peer::nextGeneration(engine);
                Peer::publish(engine, std::move(*holder));
                jobsRun.fetch_add(1);
            });
            ++jobsQueued;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Leave the loop settings alone so the worker can catch up, then stop the audio path.
    engine.setParameter(kParamHostLock, 0.0f);
    EXPECT_TRUE(engine.waitUntilReady(20000));
    done.store(true);
    audio.join();
    EXPECT_EQ(jobsRun.load(), jobsQueued);
    EXPECT_GT(blocks.load(), 100u);
    // A set still announced at the last publish is freed by the next one, once the audio path is idle.
    test::publishOnWorker(engine, test::loopSet({}));
    EXPECT_LE(Peer::renderSetCount(engine), 1u);
}

// A pad switched on once starts exactly once, however the switch falls between two blocks.
TEST_F(EngineStress, EachSwitchOnStartsThePadOnce) {
    Engine engine;
    ASSERT_TRUE(engine.waitUntilReady(2000));
    test::publishOnWorker(engine, test::loopSet({}));
    engine.setParameter(kParamLaunchQuantize, 0.0f);

    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> blocks{0};
    int starts = 0;
    std::thread audio([&] {
        std::vector<float> l(64), r(64);
        bool wasActive = false;
        double lastPosition = 0.0;
        while (!done.load()) {
            engine.process(l.data(), r.data(), 64, 0.0, -1.0, false);
            const bool active = Peer::voiceActive(engine, 0);
            const double position = Peer::voicePosition(engine, 0);
            if (active && (!wasActive || position <= lastPosition)) ++starts;
            wasActive = active;
            lastPosition = position;
            blocks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    const auto waitBlocks = [&](std::uint64_t count) {
        const std::uint64_t until = blocks.load() + count;
        while (blocks.load() < until) std::this_thread::sleep_for(std::chrono::microseconds(50));
    };
    constexpr int kSwitches = 150;
    for (int i = 0; i < kSwitches; ++i) {
        // Long enough on for a start and off for the 192-sample release to end.
        if (i % 2 == 0) {
            engine.setParameter(48, 1.0f);
        } else {
            engine.noteOn(36, 1.0f);
        }
        waitBlocks(3 + i % 5);
        engine.setParameter(48, 0.0f);
        waitBlocks(5);
    }
    done.store(true);
    audio.join();
    EXPECT_EQ(starts, kSwitches);
}

}  // namespace
}  // namespace qrv
