/*
 * The tests write parameters, controllers, notes and gestures on the test thread and check the
 * effect at once through parameter values, the snapshot and the peer's counters. They separate
 * writes that move the generation, and so call for new loops, from writes that only change values,
 * pad triggers or gesture counts. Counters are often compared with a reading taken earlier in the
 * same test, so the setup writes before it do not matter. Nothing here waits for the worker,
 * because the checked state changes inside the calls themselves.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "tests/support/EngineTestPeer.h"
#include "tests/support/RealtimeProbe.h"

namespace qrv {
namespace {

using Peer = EngineTestPeer;
using EngineParameters = test::RealtimeCheckedTest;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST_F(EngineParameters, DefaultsFollowTheParameterTable) {
    Engine e;
    // The tempo maps linearly as 40 + 180 × value, so 80/180 gives 120 BPM and 0.5 gives 130.
    EXPECT_FLOAT_EQ(e.parameter(kParamTargetTempo), 80.0f / 180.0f);
    EXPECT_FLOAT_EQ(e.parameter(kParamMasterLevel), 0.65f);
    EXPECT_FLOAT_EQ(e.parameter(kParamLoopLength), 2.0f / 3.0f);
    EXPECT_EQ(e.parameter(kParamLaunchQuantize), 1.0f);
    EXPECT_EQ(e.parameter(kParamEffectColour), 0.5f);
    EXPECT_EQ(e.parameter(kParamBuildLength), 1.0f);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(e.parameter(kParamMacroFirst + i), kMacroDefaults[i]) << i;
    EXPECT_FLOAT_EQ(e.parameter(kParamDeckALevel), 0.8f);
    EXPECT_FLOAT_EQ(e.parameter(kParamDeckBLevel), 0.8f);
    EXPECT_FLOAT_EQ(e.parameter(kParamDrumLevel), 0.72f);
    for (int id : std::initializer_list<int>{kParamHostLock, kParamEffectMode, kParamPadFirst, kParamDrumLoop, kParamTakeLength, 100, 383})
        EXPECT_EQ(e.parameter(id), 0.0f) << id;
    // Ids below 0 or from 384 up read as 0, the same as an unset parameter, so a 0 does not show
    // that an id exists.
    EXPECT_EQ(e.parameter(-1), 0.0f);
    EXPECT_EQ(e.parameter(384), 0.0f);
    // 80/180 has no exact float form, so the tempo is compared with a tolerance. The tests that
    // use 0.5, which is exact, can expect 130 itself.
    EXPECT_NEAR(e.effectiveBpm(), 120.0, 1e-4);
}

TEST_F(EngineParameters, ValuesAreSanitisedAndBadIdsIgnored) {
    struct Case {
        float value;
        float stored;
    };
    const Case cases[] = {{0.25f, 0.25f}, {kInf, 0.0f}, {-kInf, 0.0f}, {kNaN, 0.0f}, {-0.5f, 0.0f}, {1.5f, 1.0f}};
    Engine e;
    for (const Case& c : cases) {
        // Storing 0.6 first gives each case a start that differs from its expected result, so a
        // write that was merely ignored would fail. Infinity becomes 0 and not 1: non-finite
        // values are replaced, while finite ones such as 1.5 are clamped.
        e.setParameter(kParamMasterLevel, 0.6f);
        e.setParameter(kParamMasterLevel, c.value);
        EXPECT_EQ(e.parameter(kParamMasterLevel), c.stored) << c.value;
    }
    const UiSnapshot before = e.snapshot();
    const auto generation = Peer::generation(e);
    e.setParameter(400, 1.0f);
    e.setParameter(384, 1.0f);
    e.setParameter(-1, 1.0f);
    EXPECT_EQ(e.snapshot().params, before.params);
    EXPECT_EQ(Peer::generation(e), generation);
}

TEST_F(EngineParameters, GenerationMovesOnLoopSettingsOnly) {
    struct Case {
        int id;
        bool rebuilds;
    };
    // The ids are plain numbers, so the table also fails if a loop setting is renumbered.
    const Case cases[] = {{0, true},   {1, true},   {2, true},   {3, false},  {4, true},  {5, true},
                          {6, false},  {7, false},  {8, false},  {9, false},  {10, true}, {11, false},
                          {16, false}, {32, false}, {48, false}, {64, false}, {66, false}, {68, true},
                          {69, true},  {70, false}, {71, false}, {72, false}, {200, false}};
    Engine e;
    for (const Case& c : cases) {
        e.setParameter(c.id, 0.3f);
        // Read after the 0.3 write, which may itself move the generation. The step to 0.4 then
        // counts once for a loop setting, and repeating 0.4 adds nothing.
        const auto before = Peer::generation(e);
        e.setParameter(c.id, 0.4f);
        EXPECT_EQ(Peer::generation(e), before + (c.rebuilds ? 1 : 0)) << "id " << c.id;
        e.setParameter(c.id, 0.4f);
        EXPECT_EQ(Peer::generation(e), before + (c.rebuilds ? 1 : 0)) << "id " << c.id << " unchanged";
    }
}

TEST_F(EngineParameters, ChangesBelowOneMillionthDoNotCount) {
    Engine e;
    e.setParameter(kParamLoopLength, 0.33f);
    auto g = Peer::generation(e);
    e.setParameter(kParamLoopLength, 0.34f);  // the same 2 bars, but a change
    EXPECT_EQ(Peer::generation(e), ++g);
    e.setParameter(kParamLoopLength, 0.33f);
    EXPECT_EQ(Peer::generation(e), ++g);
    // This differs from 0.33 by about 0.0000001, below the threshold, so the generation stays. The
    // comparison is on the raw value, which is why 0.34 counted although the bars were the same.
    e.setParameter(kParamLoopLength, 0.3300001f);
    EXPECT_EQ(Peer::generation(e), g);
}

TEST_F(EngineParameters, PadTriggersCountRisingEdgesOnly) {
    Engine e;
    e.setParameter(48, 1.0f);
    e.setParameter(48, 1.0f);
    // 0.7 is a real change but stays above 0.5, so the pad remains on and no new edge is counted.
    // Only the first write, from 0 to 1, triggered.
    e.setParameter(48, 0.7f);
    EXPECT_EQ(Peer::padTrigger(e, 0), 1u);
    e.setParameter(48, 0.0f);
    e.setParameter(48, 1.0f);
    EXPECT_EQ(Peer::padTrigger(e, 0), 2u);
    e.setParameter(48, 0.5f);
    e.setParameter(48, 0.5000001f);  // across 0.5, but by less than a millionth
    EXPECT_EQ(Peer::padTrigger(e, 0), 2u);
    e.setParameter(55, 0.9f);
    EXPECT_EQ(Peer::padTrigger(e, 7), 1u);
    // The parameter only switches the pad: 0.9 still plays at full velocity. Id 55 is pad 7, as
    // the pads start at 48.
    EXPECT_EQ(Peer::padVelocity(e, 7), 1.0f);
}

TEST_F(EngineParameters, TimeWarpWritesCountAsGesturesEvenUnchanged) {
    Engine e;
    const auto g = Peer::generation(e);
    e.setParameter(kParamMacroFirst, 0.5f);
    // A repeated value must not be dropped as unchanged here, since each write to this macro
    // counts as a gesture. The neighbouring macro adds none.
    e.setParameter(kParamMacroFirst, 0.5f);
    EXPECT_EQ(Peer::gestureCount(e), 2u);
    e.setParameter(kParamMacroFirst + 1, 0.5f);
    EXPECT_EQ(Peer::gestureCount(e), 2u);
    EXPECT_EQ(Peer::generation(e), g);
}

TEST_F(EngineParameters, GesturesEndOnlyForTimeWarp) {
    Engine e;
    e.setParameter(kParamMacroFirst, 0.9f);
    e.setParameter(kParamMacroFirst + 1, 0.9f);
    e.beginGesture(kParamMacroFirst);
    EXPECT_EQ(e.parameter(kParamMacroFirst), 0.9f);
    e.endGesture(kParamMacroFirst + 1);
    EXPECT_EQ(e.parameter(kParamMacroFirst + 1), 0.9f);
    // Ending the gesture returns the macro to 0.5, and that return counts as well: one for the 0.9
    // write and one for this, while beginGesture adds nothing.
    e.endGesture(kParamMacroFirst);
    EXPECT_EQ(e.parameter(kParamMacroFirst), 0.5f);
    EXPECT_EQ(Peer::gestureCount(e), 2u);
}

TEST_F(EngineParameters, DefaultControllersDriveTheMacros) {
    Engine e;
    EXPECT_EQ(e.snapshot().midiCc, (std::array<int, 8>{20, 21, 22, 23, 24, 25, 26, 27}));
    // A controller value arrives as an ordinary parameter write. Controller 20 is bound to slot 0,
    // so the write is passed on to the first macro and counts as its gesture.
    e.setParameter(kParamMidiCcFirst + 20, 0.2f);
    EXPECT_FLOAT_EQ(e.parameter(kParamMacroFirst), 0.2f);
    EXPECT_EQ(Peer::gestureCount(e), 1u);
    e.setParameter(kParamMidiCcFirst + 27, 0.9f);
    EXPECT_FLOAT_EQ(e.parameter(kParamMacroFirst + 7), 0.9f);
    EXPECT_FLOAT_EQ(e.parameter(kParamMidiCcFirst + 27), 0.9f);
    e.setParameter(kParamMidiCcFirst + 19, 0.9f);  // bound to nothing
    // Slots 0 and 7 were moved above, so only the six between them can still show their defaults.
    for (int i = 1; i < 7; ++i) EXPECT_EQ(e.parameter(kParamMacroFirst + i), kMacroDefaults[i]) << i;
    // Controllers run from 0 to 127, so both calls are ignored and slot 7 keeps 0.9.
    e.midiControl(128, 1.0f);
    e.midiControl(-1, 1.0f);
    EXPECT_FLOAT_EQ(e.parameter(kParamMacroFirst + 7), 0.9f);
}

TEST_F(EngineParameters, MidiLearnBindsTheNextController) {
    Engine e;
    // There are slots 0 to 7, so neither call starts learning. The -1 read back is the idle value,
    // not the rejected argument.
    e.learnMidi(8);
    e.learnMidi(-1);
    EXPECT_EQ(e.snapshot().learnSlot, -1);
    e.learnMidi(3);
    EXPECT_EQ(e.snapshot().learnSlot, 3);
    // One write does three things: it binds controller 40 to slot 3, ends learning, and already
    // drives the macro with its value.
    e.setParameter(kParamMidiCcFirst + 40, 0.7f);
    UiSnapshot s = e.snapshot();
    EXPECT_EQ(s.learnSlot, -1);
    EXPECT_EQ(s.midiCc[3], 40);
    EXPECT_FLOAT_EQ(s.params[kParamMacroFirst + 3], 0.7f);

    // Learning a controller that is already bound moves it: one controller, one slot.
    e.learnMidi(5);
    e.setParameter(kParamMidiCcFirst + 40, 0.3f);
    s = e.snapshot();
    EXPECT_EQ(s.midiCc[3], -1);
    EXPECT_EQ(s.midiCc[5], 40);
    // Losing the controller does not reset the macro; slot 3 keeps the last value it was given.
    EXPECT_FLOAT_EQ(s.params[kParamMacroFirst + 3], 0.7f);
    EXPECT_FLOAT_EQ(s.params[kParamMacroFirst + 5], 0.3f);
    e.setParameter(kParamMidiCcFirst + 23, 0.6f);  // slot 3's old controller is free now
    EXPECT_FLOAT_EQ(e.parameter(kParamMacroFirst + 3), 0.7f);
}

TEST_F(EngineParameters, NotesSwitchPads) {
    Engine e;
    const auto g = Peer::generation(e);
    // Notes 36 to 43 play pads 0 to 7, so 35 and 44 are the nearest notes outside.
    e.noteOn(35, 1.0f);
    e.noteOn(44, 1.0f);
    e.noteOff(44);
    for (int pad = 0; pad < 8; ++pad) {
        EXPECT_EQ(e.parameter(kParamPadFirst + pad), 0.0f);
        EXPECT_EQ(Peer::padTrigger(e, pad), 0u);
    }
    // Note 40 is pad 4, since 40 - 36 = 4, and its parameter is 48 + 4 = 52. The velocity of 2 is
    // clamped to 1.
    e.noteOn(40, 2.0f);
    EXPECT_EQ(e.parameter(52), 1.0f);
    EXPECT_EQ(Peer::padVelocity(e, 4), 1.0f);
    // Unlike a parameter write, a note-on needs no rising edge to trigger.
    e.noteOn(40, 0.25f);  // already on: a second trigger restarts it
    EXPECT_EQ(Peer::padTrigger(e, 4), 2u);
    EXPECT_EQ(Peer::padVelocity(e, 4), 0.25f);
    // Only the switch goes off; the trigger count and velocity keep their last values.
    e.noteOff(40);
    EXPECT_EQ(e.parameter(52), 0.0f);
    EXPECT_EQ(Peer::padTrigger(e, 4), 2u);
    EXPECT_EQ(Peer::padVelocity(e, 4), 0.25f);
    e.noteOn(36, 0.0f);  // velocity 0 is a note-on at level 0, not a note-off
    EXPECT_EQ(e.parameter(48), 1.0f);
    EXPECT_EQ(Peer::padVelocity(e, 0), 0.0f);
    e.noteOn(37, kNaN);
    EXPECT_EQ(Peer::padVelocity(e, 1), 0.0f);
    EXPECT_EQ(Peer::generation(e), g);
}

TEST_F(EngineParameters, StopAllSwitchesOffPadsAndDrumsOnly) {
    Engine e;
    for (int pad = 0; pad < 8; ++pad) e.setParameter(kParamPadFirst + pad, 1.0f);
    e.setParameter(kParamDrumLoop, 1.0f);
    e.setParameter(kParamBuildFirst, 1.0f);
    // Pad 2 is already on from the loop, so this is its second trigger, at velocity 0.5. stopAll
    // must leave both numbers as they are.
    e.noteOn(38, 0.5f);
    const auto g = Peer::generation(e);
    e.stopAll();
    for (int pad = 0; pad < 8; ++pad) EXPECT_EQ(e.parameter(kParamPadFirst + pad), 0.0f);
    EXPECT_EQ(e.parameter(kParamDrumLoop), 0.0f);
    EXPECT_EQ(e.parameter(kParamBuildFirst), 1.0f);
    EXPECT_EQ(Peer::padTrigger(e, 2), 2u);
    EXPECT_EQ(Peer::padVelocity(e, 2), 0.5f);
    EXPECT_EQ(Peer::generation(e), g);
}

TEST_F(EngineParameters, EffectiveTempoFollowsTheHostOnlyUnderTheLock) {
    Engine e;
    float left[64], right[64];
    e.setParameter(kParamTargetTempo, 0.5f);  // 130 BPM
    e.setParameter(kParamHostLock, 1.0f);
    EXPECT_DOUBLE_EQ(e.effectiveBpm(), 130.0);  // no host tempo yet
    // The host tempo, 100 here, reaches the engine only with a process call, so until then the
    // lock falls back to the target tempo.
    e.process(left, right, 64, 100.0, -1.0, false);
    EXPECT_DOUBLE_EQ(e.effectiveBpm(), 100.0);
    e.setParameter(kParamHostLock, 0.0f);
    EXPECT_DOUBLE_EQ(e.effectiveBpm(), 130.0);
}

}  // namespace
}  // namespace qrv
