// The 14 knobs: drags with coarse and fine sensitivity, wheel and arrow steps, resets, MIDI learn,
// the gestures around every change and TIME WARP's spring back to the middle.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/EditorTesting.h"

namespace qrv::test {
namespace {

using Calls = std::vector<std::string>;
using Type = MouseEvent::Type;
using Button = MouseEvent::Button;

// Builds the log entry for a parameter change. Values are compared as text, so they must be
// spelled as the log spells them: "1" for full scale, not "1.0".
std::string set(int param, const std::string& value) { return "setParameter " + std::to_string(param) + " " + value; }
std::string begin(int param) { return "beginGesture " + std::to_string(param); }
std::string end(int param) { return "endGesture " + std::to_string(param); }

// Tests start attached, with the eight macros at their defaults and an empty call log. takeCalls
// hands over the log and empties it, so an expectation covers just the calls made since the
// previous one.
class EditorKnobs : public AttachedEditorTest {
protected:
    void SetUp() override {
        AttachedEditorTest::SetUp();
        // The TIME WARP tests depend on this: the first wheel notch is expected to give 0.52, the
        // default 0.5 plus one step.
        for (int i = 0; i < 8; ++i) model.state.params[kParamMacroFirst + i] = kMacroDefaults[i];
        tick();
        takeCalls();
    }

    // The engine reports `value` for the knob's parameter.
    void engineValue(int knob, float value) {
        // A knob's index is not its parameter number: MASTER is knob 8 but parameter 3, and FX MIX
        // is knob 9 but parameter 8.
        model.state.params[impl().knobs[knob].param] = value;
        tick();
        takeCalls();
    }

    // x stays at 40 because the drags here are vertical; a smaller y means a higher value.
    void mouse(int knob, Type type, int y, Button button = Button::Left, bool shift = false, int wheel = 0) {
        host.mouse(WidgetRef::knob(knob), type, 40, y, button, shift, wheel);
    }
    void wheel(int knob, int steps, bool shift = false) { mouse(knob, Type::Wheel, 40, Button::None, shift, steps); }
    bool key(int knob, Key k, bool shift = false) {
        // Assigned directly rather than through setFocus, so no focus loss is reported. A TIME
        // WARP gesture left open by a wheel step therefore survives the key that follows it.
        host.focused = WidgetRef::knob(knob);
        return host.pressKey(k, shift);
    }
    bool springRunning() const { return host.timerRunning(WidgetRef::knob(kTimeWarpKnob), 2); }
};

TEST_F(EditorKnobs, DragsMoveTheValueBy180PixelsOr900WithShiftFromWhereTheyStarted) {
    struct Case {
        int y;
        bool shift;
        std::string value;
    };
    // The press is at y 200 with the value at 0, so y 110 gives 90 / 180 = 0.5 and, with Shift, y
    // 155 gives 45 / 900 = 0.05. Results are clamped to 0..1. Distance is measured from the press,
    // not from the last move: y 20 with Shift gives 0.2 even though the row before it ended at 0.
    const Case cases[] = {
        {20, false, "1"},   {110, false, "0.5"}, {-500, false, "1"}, {380, false, "0"},
        {20, true, "0.2"},  {155, true, "0.05"}, {200, false, "0"},
    };
    mouse(kFxMixKnob, Type::Press, 200);
    EXPECT_EQ(host.focused, WidgetRef::knob(kFxMixKnob));
    EXPECT_EQ(host.captured, WidgetRef::knob(kFxMixKnob));
    // A press alone opens the gesture without setting a value.
    EXPECT_EQ(takeCalls(), Calls{begin(8)});
    for (const Case& c : cases) {
        // These moves carry no button: the press started the drag, and the button in a move does
        // not matter. The move after the release below carries Left and is still ignored.
        mouse(kFxMixKnob, Type::Move, c.y, Button::None, c.shift);
        EXPECT_EQ(takeCalls(), Calls{set(8, c.value)}) << "y " << c.y << (c.shift ? " with Shift" : "");
    }
    // The refresh leaves a dragged knob alone.
    mouse(kFxMixKnob, Type::Move, 110);
    // This also empties the log, so the set from the move above is missing from the calls expected
    // at the release.
    engineValue(kFxMixKnob, 0.9f);
    EXPECT_FLOAT_EQ(impl().knobs[kFxMixKnob].value, 0.5f);
    mouse(kFxMixKnob, Type::Release, 110);
    EXPECT_EQ(takeCalls(), Calls{end(8)});
    EXPECT_EQ(host.captured, WidgetRef::none());
    mouse(kFxMixKnob, Type::Move, 0);  // no drag any more
    EXPECT_TRUE(model.calls.empty());
    // With the drag over, the next refresh takes over the 0.9 the engine reported in the meantime.
    tick();
    EXPECT_FLOAT_EQ(impl().knobs[kFxMixKnob].value, 0.9f);
}

TEST_F(EditorKnobs, WheelNotchesAndArrowKeysStepByTwoHundredthsOrTwoThousandthsWithShift) {
    struct Case {
        float start;
        bool wheel;  // else a key
        int steps;   // wheel notches
        Key key;
        bool shift;
        std::string value;
    };
    // A start outside 0..1 is brought into range before the step: -0.5 counts as 0 and gives 0.02,
    // where stepping first would give -0.48 and end at 0. NaN counts as 0 too. Several notches in
    // one event make one set: 0.3 + 3 x 0.02 = 0.36.
    const Case cases[] = {
        {0.3f, true, 1, Key::Other, false, "0.32"},   {0.3f, true, 1, Key::Other, true, "0.302"},
        {0.3f, true, -1, Key::Other, false, "0.28"},  {0.3f, true, 3, Key::Other, false, "0.36"},
        {0.3f, false, 0, Key::Up, false, "0.32"},     {0.3f, false, 0, Key::Right, false, "0.32"},
        {0.3f, false, 0, Key::Left, false, "0.28"},   {0.3f, false, 0, Key::Down, true, "0.298"},
        {0.99f, true, 1, Key::Other, false, "1"},     {0.01f, false, 0, Key::Down, false, "0"},
        {1.7f, true, 1, Key::Other, false, "1"},      {std::nanf(""), true, 1, Key::Other, false, "0.02"},
        {-0.5f, false, 0, Key::Up, false, "0.02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + (c.wheel ? " wheel " : " key ") + std::to_string(c.steps));
        // The start is set again for each row, so no row builds on the result of the one before.
        engineValue(kMasterKnob, c.start);
        if (c.wheel) {
            wheel(kMasterKnob, c.steps, c.shift);
        } else {
            EXPECT_TRUE(key(kMasterKnob, c.key, c.shift));
        }
        // Each step on a knob other than TIME WARP is one gesture of its own.
        EXPECT_EQ(takeCalls(), (Calls{begin(3), set(3, c.value), end(3)}));
    }
}

TEST_F(EditorKnobs, ResetsRestoreTheDefaultAsOneGesture) {
    struct Case {
        int knob, param;
        std::string value;
    };
    const Case cases[] = {{kMasterKnob, 3, "0.65"}, {kDrumsKnob, 70, "0.72"}, {kFxMixKnob, 8, "0"},
                          {11, 64, "0.8"},          {10, 9, "0.5"},          {kGlitchKnob, 17, "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        const Calls reset = {begin(c.param), set(c.param, c.value), end(c.param)};
        // 0.3 is none of the defaults in the table, so the first reset has a real change to make.
        // The resets after it send the full gesture again although the default has already been
        // set.
        engineValue(c.knob, 0.3f);
        mouse(c.knob, Type::DoublePress, 40);
        EXPECT_EQ(takeCalls(), reset);
        EXPECT_TRUE(key(c.knob, Key::Home));
        EXPECT_EQ(takeCalls(), reset);
        // GLITCH, knob 1, is the one row left out here: its right-click starts MIDI learn instead.
        if (c.knob >= 8) {  // no learn slot: a right-click resets too
            mouse(c.knob, Type::Release, 40, Button::Right);
            EXPECT_EQ(takeCalls(), reset);
        }
    }
    // A double-click ends the drag its first press began.
    mouse(kMasterKnob, Type::Press, 40);
    mouse(kMasterKnob, Type::DoublePress, 40);
    mouse(kMasterKnob, Type::Release, 40);
    // The first press leaves an empty gesture, closed before the reset opens its own, so gestures
    // on one parameter do not nest. The release that follows adds nothing.
    EXPECT_EQ(takeCalls(), (Calls{begin(3), end(3), begin(3), set(3, "0.65"), end(3)}));
    EXPECT_EQ(host.captured, WidgetRef::none());
}

TEST_F(EditorKnobs, TimeWarpSpringsBackWhenADragIsLetGo) {
    mouse(kTimeWarpKnob, Type::Press, 100);
    mouse(kTimeWarpKnob, Type::Move, 10);
    mouse(kTimeWarpKnob, Type::Release, 10);
    // Up 90 pixels from the middle is 0.5 + 90 / 180 = 1. The return to 0.5 is sent before the
    // gesture ends, so it belongs to the same gesture as the drag.
    EXPECT_EQ(takeCalls(), (Calls{begin(16), set(16, "1"), set(16, "0.5"), end(16)}));
    EXPECT_FLOAT_EQ(impl().knobs[kTimeWarpKnob].value, 0.5f);

    // Losing the mouse or Escape ends the drag the same way.
    mouse(kTimeWarpKnob, Type::Press, 100);
    mouse(kTimeWarpKnob, Type::Move, 190);
    mouse(kTimeWarpKnob, Type::CaptureLost, 0, Button::None);
    EXPECT_EQ(takeCalls(), (Calls{begin(16), set(16, "0"), set(16, "0.5"), end(16)}));
    mouse(kTimeWarpKnob, Type::Press, 100);
    EXPECT_TRUE(key(kTimeWarpKnob, Key::Escape));
    // The drag never moved, yet the middle is still sent before the gesture closes.
    EXPECT_EQ(takeCalls(), (Calls{begin(16), set(16, "0.5"), end(16)}));
}

TEST_F(EditorKnobs, TimeWarpStepsMakeOneGestureThatEnds180MillisecondsAfterTheLastStep) {
    wheel(kTimeWarpKnob, 1);
    EXPECT_TRUE(key(kTimeWarpKnob, Key::Up));
    // Both steps share one gesture, 0.5 to 0.52 to 0.54, whether they come from the wheel or a
    // key. It stays open until the spring timer fires.
    EXPECT_EQ(takeCalls(), (Calls{begin(16), set(16, "0.52"), set(16, "0.54")}));
    ASSERT_TRUE(springRunning());
    // The key is widget type, widget index and timer number; timer 2 on this knob belongs to the
    // spring.
    EXPECT_EQ(host.timerPeriods.at({static_cast<int>(WidgetRef::Type::Knob), kTimeWarpKnob, 2}), 180);
    tick();  // the refresh does not end it
    EXPECT_TRUE(model.calls.empty());
    host.tick(WidgetRef::knob(kTimeWarpKnob), 2);
    EXPECT_EQ(takeCalls(), (Calls{set(16, "0.5"), end(16)}));
    EXPECT_FALSE(springRunning());

    // Focus loss ends it at once; so does a press, whose drag then starts from the middle.
    wheel(kTimeWarpKnob, -1);
    host.setFocus(WidgetRef::control(ids::kTargetBpm));
    EXPECT_EQ(takeCalls(), (Calls{begin(16), set(16, "0.48"), set(16, "0.5"), end(16)}));
    wheel(kTimeWarpKnob, 5);
    mouse(kTimeWarpKnob, Type::Press, 100);
    mouse(kTimeWarpKnob, Type::Move, 91);
    // Five notches reach 0.6. The press first springs back and closes that gesture, then opens a
    // new one, so 9 pixels up give 0.5 + 9 / 180 = 0.55 and not 0.65.
    EXPECT_EQ(takeCalls(), (Calls{begin(16), set(16, "0.6"), set(16, "0.5"), end(16), begin(16), set(16, "0.55")}));
    EXPECT_FALSE(springRunning());
}

TEST_F(EditorKnobs, MacroKnobsStartMidiLearnForTheirSlot) {
    const int snapshots = model.snapshots;
    mouse(kGlitchKnob, Type::Release, 40, Button::Right);
    EXPECT_EQ(takeCalls(), Calls{"learnMidi 1"});
    EXPECT_GT(model.snapshots, snapshots);  // the refresh shows the armed slot
    EXPECT_EQ(impl().shownStatus(), "MIDI learn: move a hardware control for GLITCH.");
    // The prompt lasts until 6500 have passed on the host's clock. No tick runs between these
    // checks, so the expiry is decided when the status is read.
    host.now += 6499;
    EXPECT_EQ(impl().shownStatus(), "MIDI learn: move a hardware control for GLITCH.");
    host.now += 1;
    EXPECT_EQ(impl().shownStatus(), "Ready");

    EXPECT_TRUE(key(7, Key::L));
    EXPECT_EQ(takeCalls(), Calls{"learnMidi 7"});
    EXPECT_EQ(impl().shownStatus(), "Ready");  // no prompt for the key

    // Returning false tells the host that the knob did not use the key.
    EXPECT_FALSE(key(kMasterKnob, Key::L));  // no learn slot: the key is not the knob's
    EXPECT_FALSE(key(kMasterKnob, Key::Other));
    EXPECT_TRUE(model.calls.empty());
}

TEST_F(EditorKnobs, ClosingTheEditorEndsOpenGesturesFirst) {
    mouse(kTimeWarpKnob, Type::Press, 100);
    mouse(kTimeWarpKnob, Type::Move, 60);
    mouse(kMasterKnob, Type::Press, 100);  // a second press: both drags are open
    wheel(kTimeWarpKnob, 1);               // during the drag: a plain set
    takeCalls();
    editor.detach();
    // TIME WARP returns to the middle before its gesture ends; MASTER just ends and keeps its
    // value. The calls made before detach were dropped above, so these come from closing alone.
    EXPECT_EQ(takeCalls(), (Calls{set(16, "0.5"), end(16), end(3)}));
    EXPECT_FALSE(host.surface);
}

TEST_F(EditorKnobs, HoverFollowsTheMouse) {
    // Without a press first, a move changes the hover state and sends the engine nothing.
    mouse(kFxMixKnob, Type::Move, 40, Button::None);
    EXPECT_TRUE(impl().knobs[kFxMixKnob].hover);
    mouse(kFxMixKnob, Type::Leave, 40, Button::None);
    EXPECT_FALSE(impl().knobs[kFxMixKnob].hover);
    EXPECT_TRUE(model.calls.empty());
}

}  // namespace
}  // namespace qrv::test
