/*
 * Checks the take recorder through its whole life: arming, waiting for a bar line, recording, then
 * completing, being cancelled or becoming invalid. The tests change state with calls on the
 * engine, push frames through it with the fixture's run helper, and read the result from the test
 * peer and the snapshot text. Cancelling and invalidation show up only once a further block has
 * been processed, so the order of calls and runs matters. Expected frame counts come from tempo
 * and sample rate, with four beats to a bar.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "tests/support/EngineRun.h"
#include "tests/support/EngineTestPeer.h"
#include "tests/support/RealtimeProbe.h"

namespace qrv {
namespace {

using Peer = EngineTestPeer;
using test::HostClock;
using test::LoopSetSpec;
using test::runEngine;

class EngineTake : public test::RealtimeCheckedTest {
protected:
    void SetUp() override {
        RealtimeCheckedTest::SetUp();
        engine = std::make_unique<Engine>();
        ASSERT_TRUE(engine->waitUntilReady(2000));
    }
    // A low rate keeps whole takes short.
    void runAt(double rate) {
        // The new rate takes effect on the engine first, and hostRate follows so that later runs
        // pass the same rate.
        engine->prepare(rate, 512);
        ASSERT_TRUE(engine->waitUntilReady(2000));
        hostRate = rate;
    }
    test::Output run(std::size_t frames, int block = 512) {
        return runEngine(*engine, frames, block, HostClock{0.0, -1.0, false, hostRate});
    }
    int state() const { return Peer::takeState(*engine); }
    std::string text() const { return engine->snapshot().takeStatus; }

    std::unique_ptr<Engine> engine;
    double hostRate = 48000.0;
};

TEST_F(EngineTake, LengthFollowsTheTakeLengthParameter) {
    runAt(8000.0);
    struct Case {
        float value;
        int bars;
    };
    // 0.24 and 0.26 pin the step from 16 to 32 bars between them.
    const Case cases[] = {{0.0f, 16}, {0.24f, 16}, {0.26f, 32}, {0.5f, 32}, {1.0f, 64}};
    for (const Case& c : cases) {
        engine->setParameter(kParamTakeLength, c.value);
        engine->armTake();
        ASSERT_EQ(state(), Engine::kTakeArmed) << c.value;
        // 240 is 60 seconds times 4 beats, so at 120 BPM a bar is 16000 frames at 8000 Hz and 16
        // bars are 256000.
        EXPECT_EQ(Peer::takeLength(*engine), std::uint64_t(std::llround(240.0 * 8000 * c.bars / engine->effectiveBpm())));
        EXPECT_EQ(Peer::take(*engine).frames(), Peer::takeLength(*engine));
        EXPECT_EQ(Peer::take(*engine).sampleRate, 8000.0);
        EXPECT_EQ(text(), "Armed • starts on the next bar");
        engine->cancelTake();
        // The cancel needs a block to take effect; without it the next arming would find a take
        // still armed and be ignored.
        run(64);
        ASSERT_EQ(state(), Engine::kTakeIdle);
    }
}

TEST_F(EngineTake, RecordsFromTheBarLineAfterArming) {
    test::publishOnWorker(*engine, test::loopSet({}));
    engine->setParameter(kParamLaunchQuantize, 0.0f);
    // The target maps as 40 + 180 * value, so this is 120 BPM, or 24000 frames per beat at 48000
    // Hz.
    engine->setParameter(kParamTargetTempo, 80.0f / 180.0f);
    run(156000, 156000);  // beat 6.5
    engine->setParameter(48, 1.0f);
    engine->armTake();
    const test::Output before = run(35840);  // 70 blocks: the bar line lies in the next one
    EXPECT_EQ(state(), Engine::kTakeArmed);
    EXPECT_EQ(Peer::takeIndex(*engine), 0u);
    const test::Output at = run(512);
    EXPECT_EQ(state(), Engine::kTakeRecording);
    // The bar line at beat 8 is 36000 frames after beat 6.5. That is frame 160 of this block,
    // leaving 352 recorded frames.
    EXPECT_EQ(Peer::takeIndex(*engine), 512u - (36000u - 35840u));
    const StereoBuffer& take = Peer::take(*engine);
    for (std::size_t i = 0; i < Peer::takeIndex(*engine); ++i) {
        ASSERT_EQ(take.channels[0][i], at.left[160 + i]) << i;
        ASSERT_EQ(take.channels[1][i], at.right[160 + i]) << i;
    }
    EXPECT_NE(take.channels[0][0], 0.0f);
    EXPECT_EQ(text(), "Recording • bar 1 / 16");
}

TEST_F(EngineTake, CompletesAfterItsExactFrameCount) {
    runAt(8000.0);
    engine->armTake();  // at beat 0: a bar line, so recording starts at once
    const std::uint64_t length = Peer::takeLength(*engine);
    ASSERT_EQ(length, 256000u);  // 16 bars at 120 BPM
    // Stops one frame short; the next run overshoots by 999 frames, and the index must still end
    // exactly at length.
    run(length - 1, 1000);
    EXPECT_EQ(state(), Engine::kTakeRecording);
    EXPECT_EQ(text(), "Recording • bar 16 / 16");
    run(1000, 1000);
    EXPECT_EQ(state(), Engine::kTakeComplete);
    EXPECT_EQ(Peer::takeIndex(*engine), length);
    const UiSnapshot s = engine->snapshot();
    EXPECT_TRUE(s.takeReady);
    EXPECT_FALSE(s.takeArmed);
    EXPECT_EQ(s.takeStatus, "Take complete • ready to save as MP3");

    // A new arming on a complete take starts over.
    engine->armTake();
    EXPECT_EQ(state(), Engine::kTakeArmed);
    EXPECT_EQ(Peer::takeIndex(*engine), 0u);
}

TEST_F(EngineTake, ATempoChangeInvalidatesTheTake) {
    // The worker is held so the set keeps its old tempo while the target moves to 121 BPM.
    std::atomic<bool> release{false};
    // Published before the blocking job, because work queued behind it would wait until release is
    // set.
    test::publishOnWorker(*engine, test::loopSet({}));
    Peer::enqueue(*engine, [&] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    engine->setParameter(kParamTargetTempo, 81.0f / 180.0f);
    engine->armTake();
    EXPECT_EQ(state(), Engine::kTakeArmed);
    run(64);
    EXPECT_EQ(state(), Engine::kTakeInvalid);
    EXPECT_EQ(text(), "Tempo or sample rate changed. Arm a new take.");
    release.store(true);
    ASSERT_TRUE(engine->waitUntilReady(2000));

    // Rearmed at the new tempo it records from the next bar line; a new rate then invalidates it.
    engine->armTake();
    // A bar at 121 BPM lasts about 95207 frames, so this crosses a bar line from any starting
    // position.
    run(100000);
    EXPECT_EQ(state(), Engine::kTakeRecording);
    engine->prepare(44100.0, 512);
    hostRate = 44100.0;
    run(64);
    EXPECT_EQ(state(), Engine::kTakeInvalid);
}

TEST_F(EngineTake, CancelReturnsToIdleAtTheNextBlock) {
    runAt(8000.0);
    engine->armTake();
    run(4000);
    ASSERT_EQ(state(), Engine::kTakeRecording);
    engine->cancelTake();
    // Cancelling only leaves a request; the state changes when the next block picks it up.
    EXPECT_EQ(state(), Engine::kTakeRecording);
    run(64);
    EXPECT_EQ(state(), Engine::kTakeIdle);
    const UiSnapshot s = engine->snapshot();
    EXPECT_FALSE(s.takeArmed);
    EXPECT_FALSE(s.takeReady);
    EXPECT_EQ(s.takeStatus, "Record a 4/4 take");  // no completion text for a dropped take
    // Longer than the 256000 frames of a full take, so a recording that had carried on would show
    // as complete.
    run(300000, 4096);
    EXPECT_EQ(state(), Engine::kTakeIdle);

    // A cancel made while idle is forgotten by the next arming.
    engine->cancelTake();
    engine->armTake();
    run(16000);  // one bar at 8000 Hz
    EXPECT_EQ(state(), Engine::kTakeRecording);
}

TEST_F(EngineTake, ArmingIsIgnoredWhileATakeIsUnderWay) {
    runAt(8000.0);
    engine->armTake();
    const std::uint64_t length = Peer::takeLength(*engine);
    // This value would select 64 bars, so an unchanged length proves the second arming did
    // nothing.
    engine->setParameter(kParamTakeLength, 1.0f);
    engine->armTake();  // armed
    EXPECT_EQ(Peer::takeLength(*engine), length);
    run(1000);
    engine->armTake();  // recording
    EXPECT_EQ(Peer::takeIndex(*engine), 1000u);
    // These two states are forced through the peer, and arming must leave both the state and the
    // length alone.
    for (int busyState : {Engine::kTakeArming, Engine::kTakeExporting}) {
        Peer::setTakeState(*engine, busyState);
        engine->armTake();
        EXPECT_EQ(state(), busyState);
        EXPECT_EQ(Peer::takeLength(*engine), length);
    }
}

}  // namespace
}  // namespace qrv
