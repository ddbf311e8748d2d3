/*
 * Checks what snapshot hands to the user interface: texts, take flags, pads, learn slot,
 * parameters and meters. Some tests force the take state and progress through the peer and read
 * the resulting text, with no audio run. Others set parameters or process blocks and then take a
 * new snapshot, since a snapshot already taken does not follow the engine. The fixture is the
 * realtime-checked one, so the process calls made here are held to the same rule as in the
 * realtime tests.
 */
#include <memory>

#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "tests/support/EngineRun.h"
#include "tests/support/EngineTestPeer.h"
#include "tests/support/RealtimeProbe.h"

namespace qrv {
namespace {

using Peer = EngineTestPeer;
using EngineSnapshot = test::RealtimeCheckedTest;

// Compares a default-constructed snapshot with one from a new engine. They differ in the third
// deck's texts, which the engine sets for drums, and in the parameters, which are zero until the
// engine fills them in.
TEST_F(EngineSnapshot, DefaultsAndTheEnginesOwnDrumDeck) {
    const UiSnapshot plain;
    for (const DeckView& d : plain.decks) {
        EXPECT_EQ(d.title, "Load a track");
        EXPECT_EQ(d.status, "Ready for audio");
        EXPECT_EQ(d.bpm, 120.0);
        for (const Cue& c : d.cues) EXPECT_EQ(c.label, "Loop");
    }
    EXPECT_EQ(plain.params[kParamMasterLevel], 0.0f);
    EXPECT_EQ(plain.status, "Ready");
    EXPECT_EQ(plain.midiStatus, "Generate a new musical idea from both decks");
    EXPECT_EQ(plain.takeStatus, "Record a 4/4 take");
    EXPECT_EQ(plain.learnSlot, -1);

    Engine e;
    const UiSnapshot s = e.snapshot();
    EXPECT_EQ(s.decks[0].title, "Load a track");
    EXPECT_EQ(s.decks[1].status, "Ready for audio");
    EXPECT_EQ(s.decks[2].title, "Load a drum source");
    EXPECT_EQ(s.decks[2].status, "16 bars • 4/4");
    EXPECT_FLOAT_EQ(s.params[kParamMasterLevel], 0.65f);  // the engine's values, not the defaults
    EXPECT_EQ(s.midiStatus, "Generate a new musical idea from both decks");
    EXPECT_EQ(s.takeStatus, "Record a 4/4 take");
    EXPECT_FALSE(s.takeArmed || s.takeReady || s.takeExporting);
}

TEST_F(EngineSnapshot, TakeFlagsAndTextsFollowTheState) {
    struct Case {
        int state;
        bool armed, ready, exporting;
        const char* text;
    };
    const Case cases[] = {
        {Engine::kTakeIdle, false, false, false, "Record a 4/4 take"},
        {Engine::kTakeArming, true, false, false, "Record a 4/4 take"},
        {Engine::kTakeArmed, true, false, false, "Armed • starts on the next bar"},
        {Engine::kTakeRecording, true, false, false, "Recording • bar 1 / 16"},
        {Engine::kTakeComplete, false, true, false, "Record a 4/4 take"},
        {Engine::kTakeExporting, false, false, true, "Record a 4/4 take"},
        {Engine::kTakeInvalid, false, false, false, "Tempo or sample rate changed. Arm a new take."},
    };
    Engine e;
    // Index 0 of 1000000 lies in the first of 16 bars, which is why the recording case below reads
    // "bar 1 / 16". The other states show texts without a bar count.
    Peer::setTakeProgress(e, 0, 1000000, 16);
    for (const Case& c : cases) {
        Peer::setTakeState(e, c.state);
        const UiSnapshot s = e.snapshot();
        EXPECT_EQ(s.takeArmed, c.armed) << c.state;
        EXPECT_EQ(s.takeReady, c.ready) << c.state;
        EXPECT_EQ(s.takeExporting, c.exporting) << c.state;
        EXPECT_EQ(s.takeStatus, c.text) << c.state;
    }
    Peer::setTakeState(e, Engine::kTakeIdle);
}

TEST_F(EngineSnapshot, RecordingBarCount) {
    struct Case {
        std::uint64_t index, length;
        int bars;
        const char* text;
    };
    // One bar is 1000000 / 16 = 62500 frames, so index 62499 is still bar 1 and 62500 starts bar
    // 2. At index 1000000 the division would give bar 17, and the count is held at 16. A length of
    // 0 cannot be divided by and shows the last bar.
    const Case cases[] = {{0, 1000000, 16, "Recording • bar 1 / 16"},
                          {62499, 1000000, 16, "Recording • bar 1 / 16"},
                          {62500, 1000000, 16, "Recording • bar 2 / 16"},
                          {999999, 1000000, 16, "Recording • bar 16 / 16"},
                          {1000000, 1000000, 16, "Recording • bar 16 / 16"},
                          {5, 0, 64, "Recording • bar 64 / 64"}};
    Engine e;
    Peer::setTakeState(e, Engine::kTakeRecording);
    for (const Case& c : cases) {
        Peer::setTakeProgress(e, c.index, c.length, c.bars);
        EXPECT_EQ(e.snapshot().takeStatus, c.text) << c.index;
    }
    Peer::setTakeState(e, Engine::kTakeIdle);
}

TEST_F(EngineSnapshot, PadsLearnSlotAndParametersAreLive) {
    Engine e;
    e.setParameter(54, 1.0f);  // deck B, pad 2: shown at once, before its voice starts
    e.learnMidi(6);
    e.setParameter(300, 0.25f);  // controller 44: bound to nothing, completes the learn
    // No controller value follows this second learn, so slot 2 is still waiting when the snapshot
    // is taken, while slot 6 already holds controller 44.
    e.learnMidi(2);
    const UiSnapshot s = e.snapshot();
    EXPECT_EQ(s.decks[1].loopOn, (std::array<bool, 4>{false, false, true, false}));
    EXPECT_EQ(s.decks[0].loopOn, (std::array<bool, 4>{}));
    EXPECT_EQ(s.decks[2].loopOn, (std::array<bool, 4>{}));
    EXPECT_EQ(s.learnSlot, 2);
    EXPECT_EQ(s.midiCc[6], 44);
    EXPECT_EQ(s.params[300], 0.25f);
    EXPECT_EQ(s.params[54], 1.0f);
}

TEST_F(EngineSnapshot, TempoFieldShowsTheHostTempoUnderTheLock) {
    Engine e;
    ASSERT_TRUE(e.waitUntilReady(2000));
    // The parameter spans 40 to 220 BPM, so 0.1 is 58 BPM and the host's 130 BPM below is (130 -
    // 40) / 180 = 0.5.
    e.setParameter(kParamTargetTempo, 0.1f);
    e.setParameter(kParamHostLock, 1.0f);
    EXPECT_EQ(e.snapshot().params[kParamTargetTempo], 0.1f);  // no host tempo yet
    float l[64], r[64];
    e.process(l, r, 64, 130.0, -1.0, false);
    EXPECT_FLOAT_EQ(e.snapshot().params[kParamTargetTempo], 0.5f);
    // The lock changes what the snapshot shows, not the stored parameter, so the user's own tempo
    // comes back when the lock is released.
    EXPECT_EQ(e.parameter(kParamTargetTempo), 0.1f);
    e.setParameter(kParamHostLock, 0.0f);
    EXPECT_EQ(e.snapshot().params[kParamTargetTempo], 0.1f);
}

TEST_F(EngineSnapshot, MetersShowTheDecayingPeaks) {
    Engine e;
    ASSERT_TRUE(e.waitUntilReady(2000));
    test::publishOnWorker(e, test::loopSet({}));
    // With quantize at 0 the pad sounds within the 4096 frames run below.
    e.setParameter(kParamLaunchQuantize, 0.0f);
    e.setParameter(52, 1.0f);
    test::runEngine(e, 4096);
    UiSnapshot s = e.snapshot();
    EXPECT_FLOAT_EQ(s.decks[1].peak, 0.5f * 0.8f * 0.6f);
    EXPECT_EQ(s.decks[0].peak, 0.0f);
    EXPECT_GT(s.outputLevel, 0.0f);
    EXPECT_GT(s.decks[1].playhead, 0.0f);
    e.stopAll();
    test::runEngine(e, 512, 512);  // the release ends within this block, loudest at its start
    test::runEngine(e, 512, 512);
    test::runEngine(e, 512, 512);
    s = e.snapshot();
    // The first frame of the release gives the block's peak, 0.24 * 191 / 192 = 0.23875. Each of
    // the two silent blocks after it multiplies the meter by 0.94, which leaves about 0.211.
    EXPECT_NEAR(s.decks[1].peak, 0.5 * 0.8 * 0.6 * (1.0 - 1.0 / 192) * 0.94 * 0.94, 1e-6);
    EXPECT_EQ(s.decks[2].peak, 0.0f);
    EXPECT_EQ(s.decks[2].playhead, 0.0f);
}

}  // namespace
}  // namespace qrv
