/*
 * Drives the engine with chosen frame counts and checks when pads and drums start, how voices fade
 * and how a host's tempo and beat are followed. A typical test publishes a set of loops, sets
 * parameters or sends notes, runs audio, then reads the output, the snapshot or inner state
 * through the peer. Order matters: a host tempo change or a prepare can make the worker rebuild
 * the loops, so tests wait for that or hold the worker back before they rely on a published set.
 * Bars have four beats, 96000 frames here.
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

// 120 BPM at 48000 Hz: one beat is 24000 frames.
constexpr std::size_t kBeat = 24000;

class EngineAudio : public test::RealtimeCheckedTest {
protected:
    // The base class is set up first. Waiting for the engine lets its own first build finish, so
    // that it cannot replace a set a test publishes; if the wait fails, the test body does not
    // run.
    void SetUp() override {
        RealtimeCheckedTest::SetUp();
        engine = std::make_unique<Engine>();
        ASSERT_TRUE(engine->waitUntilReady(2000));
    }
    void publish(const LoopSetSpec& shape) { test::publishOnWorker(*engine, test::loopSet(shape)); }
    // Runs whole beats without any pad and returns the engine's beat afterwards.
    double runBeats(double beats, int block = 512) {
        // Passing the whole length as the block size makes it a single process call, which is how
        // the tests reach beat 5.5 without adding up rounding from many blocks.
        runEngine(*engine, static_cast<std::size_t>(beats * kBeat), block);
        return Peer::beat(*engine);
    }

    std::unique_ptr<Engine> engine;
};

TEST_F(EngineAudio, MissingBuffersOrFramesChangeNothing) {
    float left[8] = {1, 1, 1, 1, 1, 1, 1, 1}, right[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    engine->process(nullptr, right, 8, 0.0, -1.0, false);
    engine->process(left, nullptr, 8, 0.0, -1.0, false);
    engine->process(left, right, 0, 0.0, -1.0, false);
    engine->process(left, right, -4, 0.0, -1.0, false);
    EXPECT_EQ(Peer::beat(*engine), 0.0);
    EXPECT_EQ(left[0], 1.0f);
    EXPECT_EQ(right[7], 1.0f);
}

TEST_F(EngineAudio, BeforeAnySetOnlySilenceAdvancesAtTheTargetTempo) {
    Engine fresh;  // its worker has not published yet: the first poll is 25 ms away
    fresh.setParameter(kParamTargetTempo, 0.5f);  // 130 BPM
    const test::Output out = runEngine(fresh, 4800);
    // The worker runs in real time and may still publish during the run, so the beat is checked
    // only if no set has arrived. The expected value is 0.1 s at 130 BPM, about 0.2167 beats. The
    // silence below must hold either way.
    if (Peer::current(fresh) == nullptr) {
        EXPECT_NEAR(Peer::beat(fresh), 4800 * 130.0 / (60.0 * 48000), 1e-6);
    }
    // A first sound at the frame count means that nothing sounded; the other tests use the same
    // comparison.
    EXPECT_EQ(out.firstSound(), out.frames());
}

TEST_F(EngineAudio, QuantizedPadStartsOnTheNextBarToTheFrame) {
    publish({});
    EXPECT_DOUBLE_EQ(runBeats(5.5, 132000), 5.5);
    // Parameters from 48 up switch the loops of the first deck: 48 is voice 0, 50 is loop 2 and 55
    // is voice 7 in the tests below.
    engine->setParameter(48, 1.0f);
    const test::Output out = runEngine(*engine, 3 * kBeat);
    EXPECT_EQ(out.firstSound(), std::size_t(2.5 * kBeat));  // beat 8
    EXPECT_GT(out.right[std::size_t(2.5 * kBeat)], 0.0f);
}

// With the effects at rest (mix 0) the output is the loop at the deck level and pad velocity,
// through the attack ramp and the master stage's tanh.
TEST_F(EngineAudio, OutputIsTheLoopAtItsLevelThroughTheMasterStage) {
    publish({});
    engine->setParameter(kParamLaunchQuantize, 0.0f);
    engine->setParameter(kParamDeckBLevel, 0.5f);
    engine->setParameter(kParamMasterLevel, 0.9f);
    engine->noteOn(41, 0.75f);  // deck B, cue 1
    const test::Output out = runEngine(*engine, 2048, 300);  // block edges inside and after the ramp
    // The level is 0.225 and the master factor 1.125, so after the ramp each sample should be
    // tanh(0.5 x 0.225 x 1.125) = tanh(0.1265625), about 0.1259.
    const float level = 0.5f * 0.6f * 0.75f;
    const float m = 0.9f * 1.25f;
    for (std::size_t k = 0; k < out.frames(); ++k) {
        // The ramp counts from 1, so the first frame already sounds at 1/128. Frame 126 has
        // 127/128 and frame 127 reaches full gain.
        const float gain = k < 127 ? static_cast<float>(k + 1) / 128.0f : 1.0f;
        const float expected = std::tanh(0.5f * level * gain * m);
        ASSERT_NEAR(out.left[k], expected, 1e-6f) << k;
        ASSERT_EQ(out.right[k], out.left[k]) << k;
    }
}

TEST_F(EngineAudio, UnquantizedPadStartsInTheCurrentBlock) {
    publish({});
    engine->setParameter(kParamLaunchQuantize, 0.0f);
    runBeats(5.5, 132000);
    engine->setParameter(49, 1.0f);
    EXPECT_EQ(runEngine(*engine, 512).firstSound(), 0u);
}

TEST_F(EngineAudio, ABlockJustPastABarLineStartsAtOnce) {
    // The host tempo's own rebuild comes first, so that no empty set replaces the loops below.
    engine->setParameter(kParamHostLock, 1.0f);
    runEngine(*engine, 64, 64, HostClock{120.0, 0.0, true});
    ASSERT_TRUE(engine->waitUntilReady(2000));
    publish({});
    // 8.000000005 beats: a hair past the bar line of beat 8.
    engine->setParameter(48, 1.0f);
    // The excess of 5e-9 beats is about 0.0001 frame. Rounding strictly up to the next bar would
    // make the pad wait for beat 12 and leave these 256 frames silent.
    const test::Output out = runEngine(*engine, 256, 256, HostClock{120.0, 8.000000005, true});
    EXPECT_EQ(out.firstSound(), 0u);
}

TEST_F(EngineAudio, AttackTakes128SamplesAndRelease192) {
    publish({});
    engine->setParameter(kParamLaunchQuantize, 0.0f);
    engine->setParameter(48, 1.0f);
    runEngine(*engine, 127, 127);
    EXPECT_LT(Peer::voiceGain(*engine, 0), 1.0f);
    runEngine(*engine, 1, 1);
    EXPECT_EQ(Peer::voiceGain(*engine, 0), 1.0f);
    runEngine(*engine, 1000);

    engine->setParameter(48, 0.0f);
    runEngine(*engine, 191, 191);
    EXPECT_TRUE(Peer::voiceActive(*engine, 0));
    EXPECT_GT(Peer::voiceGain(*engine, 0), 0.0f);
    const test::Output tail = runEngine(*engine, 64, 64);
    EXPECT_FALSE(Peer::voiceActive(*engine, 0));
    // The 192nd frame of the fade is the first of this run, so index 2 lies past its end and must
    // be exactly zero.
    EXPECT_EQ(tail.left[2], 0.0f);

    // Switched on again during a fade: from the loop start, from silence.
    engine->setParameter(48, 1.0f);
    runEngine(*engine, 1000);
    engine->setParameter(48, 0.0f);
    runEngine(*engine, 50, 50);
    engine->setParameter(48, 1.0f);
    runEngine(*engine, 10, 10);
    // A voice that simply went on from the fade would stand at 1000 + 50 + 10 = 1060 here.
    EXPECT_EQ(Peer::voicePosition(*engine, 0), 10.0);
    EXPECT_FLOAT_EQ(Peer::voiceGain(*engine, 0), 10.0f / 128.0f);
}

TEST_F(EngineAudio, NoteOnRestartsAPlayingPadAtTheNextBar) {
    publish({});
    engine->noteOn(36, 1.0f);
    runEngine(*engine, 5 * kBeat);  // started at beat 0, now at beat 5
    EXPECT_EQ(Peer::voicePosition(*engine, 0), double(5 * kBeat % 96000));
    engine->noteOn(36, 1.0f);
    runEngine(*engine, 512);  // waiting for beat 8: the position is back at the start
    EXPECT_EQ(Peer::voicePosition(*engine, 0), 0.0);
    EXPECT_EQ(Peer::voiceGain(*engine, 0), 0.0f);
    // 3 beats less the 512 frames already run are 71488 frames, exactly 1117 blocks of 64. Beat 8
    // therefore falls on a block edge, and the one block after it leaves the position at 64.
    runEngine(*engine, 3 * kBeat - 512 + 64, 64);
    EXPECT_EQ(Peer::voicePosition(*engine, 0), 64.0);
}

TEST_F(EngineAudio, PadsWithoutALoopAreSwitchedOff) {
    LoopSetSpec shape;
    shape.loopFrames = 0;
    publish(shape);
    engine->setParameter(50, 1.0f);
    // The request shows in the snapshot at once; it is the next audio block that finds no loop and
    // sets the parameter back to 0.
    EXPECT_TRUE(engine->snapshot().decks[0].loopOn[2]);
    runEngine(*engine, 512);
    EXPECT_EQ(engine->parameter(50), 0.0f);
    EXPECT_FALSE(Peer::voiceActive(*engine, 2));
}

TEST_F(EngineAudio, ANewSetKeepsEachVoiceAtItsFraction) {
    publish({});  // 96000-frame loops
    engine->setParameter(kParamLaunchQuantize, 0.0f);
    engine->setParameter(48, 1.0f);
    engine->setParameter(55, 1.0f);
    runEngine(*engine, 24000);
    LoopSetSpec shorter;
    shorter.loopFrames = 48000;
    shorter.loopBars = 2;
    publish(shorter);
    runEngine(*engine, 64, 64);
    // 24000 of 96000 frames is a quarter of the loop, which is frame 12000 of the new 48000, and
    // the 64 frames just run are added.
    EXPECT_EQ(Peer::voicePosition(*engine, 0), 12000.0 + 64.0);
    EXPECT_EQ(Peer::voicePosition(*engine, 7), 12000.0 + 64.0);
    EXPECT_FLOAT_EQ(Peer::voiceGain(*engine, 0), 0.5f);  // fading in again over 128 samples
}

TEST_F(EngineAudio, MutedDeckIsSilentButKeepsItsPlayhead) {
    publish({});
    engine->setParameter(kParamLaunchQuantize, 0.0f);
    engine->setParameter(kParamDeckAMute, 1.0f);
    engine->setParameter(48, 1.0f);
    const test::Output out = runEngine(*engine, 24000);
    EXPECT_EQ(out.firstSound(), out.frames());
    const UiSnapshot s = engine->snapshot();
    EXPECT_EQ(s.decks[0].peak, 0.0f);
    EXPECT_FLOAT_EQ(s.decks[0].playhead, 0.25f);
    engine->setParameter(kParamDeckAMute, 0.0f);
    EXPECT_LT(runEngine(*engine, 512).firstSound(), 512u);
    EXPECT_GT(engine->snapshot().decks[0].peak, 0.0f);
}

TEST_F(EngineAudio, DrumLoopStartsOnTheNextBarWhateverTheQuantize) {
    LoopSetSpec shape;
    shape.drumFrames = 64 * kBeat;
    publish(shape);
    engine->setParameter(kParamLaunchQuantize, 0.0f);
    runBeats(6.0, 144000);
    engine->setParameter(kParamDrumLoop, 1.0f);
    const test::Output out = runEngine(*engine, 3 * kBeat);
    // From beat 6 the next bar line is beat 8, 48000 frames on. With the quantize off a pad would
    // have started at frame 0.
    EXPECT_EQ(out.firstSound(), std::size_t(2 * kBeat));
}

TEST_F(EngineAudio, DrumLoopRestartsWhenTheHostBeatJumpsBack) {
    LoopSetSpec shape;
    shape.drumFrames = 64 * kBeat;
    shape.drumValue = 0.0f;  // only the start spike sounds
    engine->setParameter(kParamHostLock, 1.0f);
    runEngine(*engine, 512, 512, HostClock{120.0, 0.0, true});  // the host tempo's rebuild
    ASSERT_TRUE(engine->waitUntilReady(2000));
    publish(shape);
    engine->setParameter(kParamDrumLoop, 1.0f);
    runEngine(*engine, 512, 512, HostClock{120.0, 40.0, true});
    const test::Output out = runEngine(*engine, 512, 512, HostClock{120.0, 20.0, true});
    EXPECT_EQ(out.firstSound(), 0u);  // restarted at beat 20, a bar line: the spike plays at once
    // The block that follows on without a jump must be silent: the spike played once and the loop
    // was not restarted again.
    const test::Output later = runEngine(*engine, 512, 512, HostClock{120.0, 20.0 + 512.0 / kBeat, true});
    EXPECT_EQ(later.firstSound(), later.frames());
}

TEST_F(EngineAudio, HostTempoIntake) {
    engine->setParameter(kParamHostLock, 1.0f);
    struct Case {
        double bpm;
        bool steps;
        double stored;
    };
    // The rows build on each other, since a refused tempo leaves the stored one as it was. 130.005
    // is stored but is too close to 130 to ask for new loops; 230, 39 and NaN are refused, while
    // 220 is still accepted.
    const Case cases[] = {{120.0, true, 120.0},    {130.0, true, 130.0},   {130.005, false, 130.005},
                          {230.0, false, 130.005}, {39.0, false, 130.005}, {std::nan(""), false, 130.005},
                          {220.0, true, 220.0}};
    for (const Case& c : cases) {
        const auto g = Peer::generation(*engine);
        runEngine(*engine, 64, 64, HostClock{c.bpm, -1.0, false});
        EXPECT_EQ(Peer::generation(*engine), g + (c.steps ? 1 : 0)) << c.bpm;
        EXPECT_EQ(Peer::hostBpm(*engine), c.stored) << c.bpm;
    }
    // Stored but no step while the lock is off.
    engine->setParameter(kParamHostLock, 0.0f);
    const auto g = Peer::generation(*engine);
    runEngine(*engine, 64, 64, HostClock{100.0, -1.0, false});
    EXPECT_EQ(Peer::generation(*engine), g);
    EXPECT_EQ(Peer::hostBpm(*engine), 100.0);
}

TEST_F(EngineAudio, SlowHostDriftStillReachesTheLoops) {
    engine->setParameter(kParamHostLock, 1.0f);
    runEngine(*engine, 64, 64, HostClock{120.0, -1.0, false});
    const auto g = Peer::generation(*engine);
    double bpm = 120.0;
    for (int i = 0; i < 10; ++i) {  // 0.005 BPM per block: 0.05 BPM in all
        bpm += 0.005;
        runEngine(*engine, 64, 64, HostClock{bpm, -1.0, false});
    }
    // Each change of 0.005 is too small to count alone, so the engine has to compare with the
    // tempo of the last step and not with the previous block. A step every second block gives 5,
    // every third gives 3.
    EXPECT_GE(Peer::generation(*engine), g + 3);
    EXPECT_LE(Peer::generation(*engine), g + 5);
}

TEST_F(EngineAudio, HostBeatIsFollowedOnlyWhenLockedAndPlaying) {
    struct Case {
        bool lock;
        double hostBeat;
        bool playing;
        double expected;  // the engine beat after one beat of audio
    };
    const Case cases[] = {{true, 10.0, true, 11.0},  {true, 10.0, false, 1.0}, {false, 10.0, true, 1.0},
                          {true, -2.0, true, 1.0},   {true, std::nan(""), true, 1.0}};
    for (const Case& c : cases) {
        // Each case needs a new engine at beat 0, as the beat carries over between runs. If the
        // host beat is refused, 24000 frames at the engine's own 120 BPM end at beat 1.
        Engine e;
        e.setParameter(kParamHostLock, c.lock ? 1.0f : 0.0f);
        std::vector<float> l(kBeat), r(kBeat);
        e.process(l.data(), r.data(), int(kBeat), 0.0, c.hostBeat, c.playing);
        EXPECT_NEAR(Peer::beat(e), c.expected, 1e-6) << c.lock << " " << c.hostBeat << " " << c.playing;
    }
}

TEST_F(EngineAudio, TimeWarpSpringsBackAfterAnIdleFifthOfASecond) {
    engine->setParameter(kParamMacroFirst, 0.9f);
    runEngine(*engine, 512);  // the write is seen: the idle time starts from 0
    runEngine(*engine, 8160, 480);  // 0.17 s
    EXPECT_EQ(engine->parameter(kParamMacroFirst), 0.9f);
    // Counted from the write, the runs so far cover 8672 frames, about 0.181 s, and these two
    // blocks reach 9632, about 0.201 s. The spring-back has to fall between the two.
    runEngine(*engine, 960, 480);  // 0.19 s
    EXPECT_EQ(engine->parameter(kParamMacroFirst), 0.5f);
    EXPECT_EQ(Peer::gestureCount(*engine), 1u);  // the spring-back itself is no gesture

    // A held gesture keeps writing: no spring-back.
    for (int i = 0; i < 40; ++i) {
        // The same value is written each time, so a write has to count as activity even when it
        // changes nothing. The 40 blocks last 0.4 s, twice the idle time.
        engine->setParameter(kParamMacroFirst, 0.2f);
        runEngine(*engine, 480, 480);
    }
    EXPECT_EQ(engine->parameter(kParamMacroFirst), 0.2f);
}

TEST_F(EngineAudio, PrepareRestartsPadsStillOnFromTheLoopStart) {
    publish({});
    engine->setParameter(kParamLaunchQuantize, 0.0f);
    engine->setParameter(48, 1.0f);
    runEngine(*engine, 10000);
    // The job on the worker refers to this local, so release must be set before the test returns.
    // That is why the checks until then are EXPECT, which does not leave the function.
    std::atomic<bool> release{false};  // no rebuild may replace the loops meanwhile
    Peer::enqueue(*engine, [&] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    engine->prepare(48000.0, 256);
    EXPECT_FALSE(Peer::voiceActive(*engine, 0));
    EXPECT_EQ(Peer::beat(*engine), 0.0);
    EXPECT_EQ(engine->parameter(48), 1.0f);
    runEngine(*engine, 256, 256);
    EXPECT_EQ(Peer::voicePosition(*engine, 0), 256.0);
    release.store(true);
    ASSERT_TRUE(engine->waitUntilReady(2000));
}

TEST_F(EngineAudio, ASetRenderedAtAnotherRateStaysSilentUntilOneAtTheNewRate) {
    LoopSetSpec shape;
    shape.drumFrames = 64 * kBeat;
    publish(shape);
    engine->setParameter(kParamLaunchQuantize, 0.0f);
    engine->setParameter(48, 1.0f);
    engine->setParameter(kParamDrumLoop, 1.0f);
    EXPECT_EQ(runEngine(*engine, 512).firstSound(), 0u);

    // The worker is kept busy so that its rebuild cannot publish an empty set at the new rate.
    std::atomic<bool> release{false};
    Peer::enqueue(*engine, [&] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!Peer::workerBusy(*engine)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    engine->prepare(44100.0, 512);
    // One second at the new rate, while the loops in place are still those rendered at 48000 Hz.
    // Playing them here would shift their pitch and tempo.
    const test::Output stale = runEngine(*engine, 44100, 512, HostClock{0.0, -1.0, false, 44100.0});
    EXPECT_EQ(stale.firstSound(), stale.frames());
    EXPECT_EQ(engine->parameter(48), 1.0f);  // the pad stays on
    EXPECT_EQ(engine->parameter(kParamDrumLoop), 1.0f);
    release.store(true);
    // The rebuild that prepare asked for has to finish first, otherwise its empty set could
    // replace the one published next.
    ASSERT_TRUE(engine->waitUntilReady(2000));

    shape.rate = 44100.0;
    publish(shape);
    EXPECT_EQ(runEngine(*engine, 512).firstSound(), 0u);
}

}  // namespace
}  // namespace qrv
