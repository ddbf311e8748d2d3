/*
 * Checks that the engine's processing neither allocates, frees nor locks while it makes sound,
 * after first checking that the probe doing the counting tells the audio path from the rest. The
 * fixture builds a ready engine, publishes a loop set with drums and turns on the pads and the
 * drum loop, so later calls have something to play. One test then steps through the effect modes
 * with a take recording; the other publishes new sets while a second thread keeps processing.
 */
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "shared/ParameterValues.h"
#include "tests/support/EngineRun.h"
#include "tests/support/EngineTestPeer.h"
#include "tests/support/RealtimeProbe.h"

namespace qrv {
namespace {

using Peer = EngineTestPeer;
using test::LoopSetSpec;
using test::runEngine;

// The probe itself: what the audio path must not do is counted, elsewhere it is not.
TEST(RealtimeProbe, CountsAllocationsFreesAndLocksOnTheAudioPathOnly) {
    realtime::GuardedMutex mutex;
    const auto start = test::realtimeViolations();
    auto* outside = new int(1);
    { std::lock_guard lock(mutex); }
    EXPECT_EQ(test::realtimeViolations(), start);
    {
        // Counting lasts as long as this object lives: the new, the delete and the lock inside the
        // braces add one each, so the total rises by exactly three.
        const realtime::AudioPathScope audioPath;
        auto* inside = new int(2);
        EXPECT_EQ(test::realtimeViolations(), start + 1);
        delete inside;
        EXPECT_EQ(test::realtimeViolations(), start + 2);
        { std::lock_guard lock(mutex); }
        EXPECT_EQ(test::realtimeViolations(), start + 3);
    }
    // Allocated before the scope and freed after it, so neither end may be counted.
    delete outside;
    EXPECT_EQ(test::realtimeViolations(), start + 3);
}

// Every test below fails if process allocated, freed or locked while it ran.
class EngineRealtime : public test::RealtimeCheckedTest {
protected:
    void SetUp() override {
        RealtimeCheckedTest::SetUp();
        engine = std::make_unique<Engine>();
        ASSERT_TRUE(engine->waitUntilReady(2000));
        LoopSetSpec shape;
        shape.drumFrames = 64 * 24000;
        test::publishOnWorker(*engine, test::loopSet(shape));
        for (int pad = 0; pad < 8; ++pad) engine->setParameter(kParamPadFirst + pad, 1.0f);
        engine->setParameter(kParamDrumLoop, 1.0f);
    }
    std::unique_ptr<Engine> engine;
};

TEST_F(EngineRealtime, PadsDrumsAndTakeInEveryEffectMode) {
    engine->armTake();
    for (int b = 0; b < 4; ++b) engine->setParameter(kParamBuildFirst + b, 1.0f);
    for (int m = kMacroTimeWarp + 1; m < 8; ++m) engine->setParameter(kParamMacroFirst + m, 0.8f);
    engine->setParameter(kParamEffectMix, 1.0f);
    for (int mode = 0; mode < kEffectModeCount; ++mode) {
        engine->setParameter(kParamEffectMode, choiceValue(mode, kEffectModeCount - 1));
        const test::Output out = runEngine(*engine, 4096);
        // A silent mode could pass the probe without doing much work, so each mode must sound
        // within its 4096 frames.
        EXPECT_LT(out.firstSound(), out.frames()) << mode;
    }
    EXPECT_EQ(Peer::takeState(*engine), Engine::kTakeRecording);
    engine->cancelTake();
    runEngine(*engine, 512);
    EXPECT_EQ(Peer::takeState(*engine), Engine::kTakeIdle);
}

TEST_F(EngineRealtime, RenderSetHandOverWhileProcessing) {
    std::atomic<bool> done{false};
    std::thread audio([&] {
        // Allocated once before the loop, so the buffers are not part of what process does.
        std::vector<float> l(256), r(256);
        while (!done.load()) engine->process(l.data(), r.data(), 256, 0.0, -1.0, false);
    });
    for (int i = 0; i < 20; ++i) {
        LoopSetSpec shape;
        // Lengths run from 24000 to 43000 frames, so each hand-over brings a set of a different
        // size.
        shape.loopFrames = 24000 + 1000 * i;
        shape.drumFrames = 64 * 100;
        test::publishOnWorker(*engine, test::loopSet(shape));
    }
    done.store(true);
    audio.join();
    // The last publish may have found an older set still announced; once the audio path is idle,
    // the next publish frees every older set.
    test::publishOnWorker(*engine, test::loopSet(LoopSetSpec{}));
    EXPECT_EQ(Peer::renderSetCount(*engine), 1u);
}

}  // namespace
}  // namespace qrv
