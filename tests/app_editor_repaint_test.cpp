// The refresh asks for a repaint only where the look changed: an editor whose engine and user sit
// still costs no painting, and every change of something painted (an engine text, a waveform
// mark, a pad, a knob's hover, a message running out) repaints the widget that shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/EditorTesting.h"
#include "tests/support/NullCanvas.h"

namespace qrv::test {
namespace {

// The fixture loads the decks, gives deck A a small waveform and settles, so every test starts
// with an empty repaint record. A test then changes the engine's state, the editor's own state or
// the clock, and reads repaints(). Reading also empties the record, so each answer covers only
// what was asked for since the previous read or settle().
class Repaint : public AttachedEditorTest {
protected:
    void SetUp() override {
        AttachedEditorTest::SetUp();
        loadDecks();
        // The tests write to elements 0 and 2 of this waveform, so it needs at least three
        // entries.
        model.state.decks[0].waveform = {0.1f, 0.5f, -0.3f, 0.8f};
        tick();
        settle();
    }

    // Ticks until nothing more is repainted, and forgets what was.
    void settle() {
        // Three ticks are a fixed allowance; nothing here checks that the editor has gone quiet.
        // One that kept asking on every tick would leave with clean lists and be caught by the
        // next " nothing" expectation.
        for (int i = 0; i < 3; ++i) tick();
        host.invalidated.clear();
        host.invalidatedAreas.clear();
    }

    // The widgets repainted since the last call, and forgets them; the surface counts once,
    // whether all of it or some of its areas were asked for (which pixels they hold is the paint
    // test's matter).
    std::vector<WidgetRef> repaints() {
        std::vector<WidgetRef> asked;
        // Swapping with the empty vector takes the host's list and clears it in one step.
        asked.swap(host.invalidated);
        const bool surface = std::count(asked.begin(), asked.end(), WidgetRef::surface()) > 0 ||
                             !host.invalidatedAreas.empty();
        // However many surface entries there were, at most one goes back, at the front: two full
        // requests and three areas read as one " surface". Other widgets keep their duplicates, so
        // a button asked for twice fails a comparison that expects it once.
        std::erase(asked, WidgetRef::surface());
        if (surface) asked.insert(asked.begin(), WidgetRef::surface());
        host.invalidatedAreas.clear();
        return asked;
    }

    static int count(const std::vector<WidgetRef>& asked, WidgetRef widget) {
        return static_cast<int>(std::count(asked.begin(), asked.end(), widget));
    }

    // Turning the list into text lets one EXPECT_EQ compare the whole set and print it readably on
    // failure. The text follows the list's order, so a caller expecting several widgets has to
    // sort both sides first.
    static std::string names(const std::vector<WidgetRef>& asked) {
        std::string text;
        for (const WidgetRef& w : asked) {
            text += w.type == WidgetRef::Type::Surface ? " surface"
                    : w.type == WidgetRef::Type::Knob  ? " knob " + std::to_string(w.id)
                                                       : " control " + std::to_string(w.id);
        }
        return text.empty() ? " nothing" : text;
    }

    // Plays the window system's part by calling the paint events directly, without any repaint
    // having been asked for. Of the controls only buttons are painted through the editor, so other
    // kinds are skipped.
    void paintEverything() {
        NullCanvas canvas;
        host.events->paintSurface(canvas);
        for (const int id : host.creationOrder) {
            if (host.control(id).request.kind == ControlKind::Button) host.events->paintButton(id, canvas, 80, 30, {});
        }
        for (const auto& [index, knob] : host.knobs) host.events->paintKnob(index, canvas, 80, 100, false);
    }
};

TEST_F(Repaint, AnUnchangedEngineAndEditorRepaintNothing) {
    // Nothing is read between these ticks, so a stray request on any one of the 30 still shows up
    // below.
    for (int i = 0; i < 30; ++i) tick();
    EXPECT_EQ(names(repaints()), " nothing");
    // Painting the same look on the host's own account changes nothing either.
    paintEverything();
    tick();
    EXPECT_EQ(names(repaints()), " nothing");
}

// Every case changes one value and must repaint exactly the listed widgets, no more and no fewer,
// and then nothing on the following tick.
TEST_F(Repaint, EachPaintedEngineValueRepaintsTheWidgetsShowingItOnce) {
    const WidgetRef surface = WidgetRef::surface();
    const WidgetRef firstPadA = WidgetRef::control(ids::kFirstPad);
    const WidgetRef secondPadA = WidgetRef::control(ids::kFirstPad + 1);
    struct Case {
        const char* what;
        std::function<void(UiSnapshot&)> change;
        std::vector<WidgetRef> repainted;
    };
    // Pads follow the index of their cue or loop: cue 0 belongs to the first pad and loop 1 to the
    // second. Cue and loop changes show on the surface too, while a queued pad shows on its button
    // alone.
    const std::vector<Case> cases = {
        {"deck title", [](UiSnapshot& s) { s.decks[0].title = "Another song"; }, {surface}},
        {"waveform peak", [](UiSnapshot& s) { s.decks[0].waveform[2] = -0.4f; }, {surface}},
        {"cue start", [](UiSnapshot& s) { s.decks[0].cues[0].start = 12.0; }, {surface, firstPadA}},
        {"loop playing", [](UiSnapshot& s) { s.decks[0].loopOn[1] = true; }, {surface, secondPadA}},
        {"pad queued", [](UiSnapshot& s) { s.params[kParamPadFirst] = 1.0f; }, {firstPadA}},
        {"grid offset", [](UiSnapshot& s) { s.decks[1].gridOffset = 0.25; }, {surface}},
        {"host lock header text", [](UiSnapshot& s) { s.params[kParamHostLock] = 1.0f; },
         {surface, WidgetRef::control(ids::kHost)}},
        {"engine status", [](UiSnapshot& s) { s.status = "Rebuilding loops"; }, {surface}},
        {"MIDI status", [](UiSnapshot& s) { s.midiStatus = "Saved"; }, {surface}},
        {"drum status", [](UiSnapshot& s) { s.decks[2].status = "Drums ready"; }, {surface}},
        {"take exporting", [](UiSnapshot& s) { s.takeExporting = true; },
         {surface, WidgetRef::control(ids::kRecord)}},
        {"meter past a segment", [](UiSnapshot& s) { s.outputLevel = 0.5f; }, {surface}},
        {"knob parameter", [](UiSnapshot& s) { s.params[kParamMacroFirst + 1] = 0.75f; },
         {WidgetRef::knob(kGlitchKnob)}},
        {"MIDI learn", [](UiSnapshot& s) { s.learnSlot = 1; }, {WidgetRef::knob(kGlitchKnob)}},
    };
    for (const Case& c : cases) {
        // The whole state is copied so that a case can change any field and still be undone
        // completely.
        const UiSnapshot before = model.state;
        c.change(model.state);
        tick();
        std::vector<WidgetRef> asked = repaints();
        // The order in which widgets are asked for is not part of the rule, so both lists are
        // sorted by type and then id before names() compares them.
        std::sort(asked.begin(), asked.end(), [](WidgetRef a, WidgetRef b) {
            return std::tie(a.type, a.id) < std::tie(b.type, b.id);
        });
        std::vector<WidgetRef> expected = c.repainted;
        std::sort(expected.begin(), expected.end(), [](WidgetRef a, WidgetRef b) {
            return std::tie(a.type, a.id) < std::tie(b.type, b.id);
        });
        EXPECT_EQ(names(asked), names(expected)) << c.what;
        // A second tick with the same state shows that the refresh remembered the new look;
        // otherwise it would ask again each time.
        tick();
        EXPECT_EQ(names(repaints()), " nothing") << c.what << ", on the tick after";
        // Going back to the old state is itself a visible change. Settling absorbs its repaints,
        // which would otherwise be counted against the next case.
        model.state = before;
        settle();
    }
}

TEST_F(Repaint, ValuesThatDrawNothingNewRepaintNothing) {
    struct Case {
        const char* what;
        std::function<void(UiSnapshot&)> change;
    };
    const std::vector<Case> cases = {
        {"playhead while no loop plays", [](UiSnapshot& s) { s.decks[0].playhead = 0.6f; }},
        {"progress of an idle deck", [](UiSnapshot& s) { s.decks[0].progress = 0.3f; }},
        {"meter level just above segment 6", [](UiSnapshot& s) { s.outputLevel = 0.28f; }},
        {"unpainted confidence", [](UiSnapshot& s) { s.decks[1].tempoConfidence = 0.9; }},
    };
    // Set before settling, so that 0.3 is the level already drawn when a case lowers it to 0.28.
    // Both light the same segments, so the number changes but the picture does not.
    model.state.outputLevel = 0.3f;  // segments 0 to 6 lit
    settle();
    for (const Case& c : cases) {
        const UiSnapshot before = model.state;
        c.change(model.state);
        tick();
        EXPECT_EQ(names(repaints()), " nothing") << c.what;
        model.state = before;
        settle();
    }
}

TEST_F(Repaint, AMovingPlayheadRepaintsOnEveryTickItMoves) {
    // The playhead is drawn only while a loop plays, so a loop has to be on first. Its own repaint
    // is read and dropped before the playhead starts to move.
    model.state.decks[1].loopOn[0] = true;
    tick();
    repaints();
    for (int i = 1; i <= 3; ++i) {
        // Counting from 1 gives 0.1, 0.2 and 0.3, a different position on each tick. The tick
        // after the loop repeats 0.3 and must stay quiet.
        model.state.decks[1].playhead = 0.1f * i;
        tick();
        EXPECT_EQ(count(repaints(), WidgetRef::surface()), 1) << "step " << i;
    }
    tick();
    EXPECT_EQ(names(repaints()), " nothing");
}

TEST_F(Repaint, ABusyDecksProgressAndStatusRepaintTheSurface) {
    // Progress is painted only for a busy deck; on an idle one the same change repaints nothing.
    // Becoming busy repaints by itself, so that request is dropped before progress is tested.
    model.state.decks[1].busy = true;
    tick();
    repaints();
    model.state.decks[1].progress = 0.5f;
    tick();
    EXPECT_EQ(names(repaints()), " surface");
    model.state.decks[1].status = "Analysing";
    tick();
    EXPECT_EQ(names(repaints()), " surface");
    tick();
    EXPECT_EQ(names(repaints()), " nothing");
}

TEST_F(Repaint, UnknownValuesDoNotCountAsAChangeOnEveryTick) {
    // NaN is unequal even to itself, so a plain comparison of old and new values would see a
    // change on every tick. The four fields cover a deck value, a cue, a waveform element and the
    // meter.
    model.state.decks[0].bpm = std::numeric_limits<double>::quiet_NaN();
    model.state.decks[0].cues[2].start = std::numeric_limits<double>::quiet_NaN();
    model.state.decks[0].waveform[0] = std::numeric_limits<float>::quiet_NaN();
    model.state.outputLevel = std::numeric_limits<float>::quiet_NaN();
    tick();
    // Going from a number to NaN is one real change and is painted once.
    EXPECT_EQ(count(repaints(), WidgetRef::surface()), 1);
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(names(repaints()), " nothing");
}

TEST_F(Repaint, AStatusMessageRepaintsWhenShownAndOnceMoreWhenItRunsOut) {
    // No tick runs before the check, so showing the message has to ask for the repaint itself.
    impl().showStatusMessage("Could not read the file.");
    EXPECT_EQ(names(repaints()), " surface");
    // The clock is moved by hand to one millisecond before the limit, where the message still
    // stands, and then onto the limit, where it is gone. Running out is noticed by a tick, not by
    // the clock moving.
    host.now += NativeEditorTestPeer::Impl::kStatusMessageMilliseconds - 1;
    tick();
    EXPECT_EQ(names(repaints()), " nothing");
    host.now += 1;
    tick();
    EXPECT_EQ(names(repaints()), " surface");
    tick();
    EXPECT_EQ(names(repaints()), " nothing");
}

TEST_F(Repaint, KnobHoverFocusAndDragRepaintTheKnob) {
    const WidgetRef knob = WidgetRef::knob(kFxMixKnob);
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    // The changes pile up: the knob is still hovered when it gains focus, and both when the drag
    // begins. Each must therefore count as a change of its own on top of the others.
    const std::vector<Case> cases = {
        {"hover", [&] { impl().knobs[kFxMixKnob].hover = true; }},
        {"focus", [&] { host.focused = knob; }},
        {"drag", [&] { impl().knobs[kFxMixKnob].dragging = true; }},
    };
    for (const Case& c : cases) {
        c.change();
        tick();
        EXPECT_EQ(count(repaints(), knob), 1) << c.what;
    }
    // Hovering by the mouse repaints it at once; the next tick finds nothing new.
    impl().knobs[kFxMixKnob].dragging = false;
    // Hover has to be off again before the mouse moves in, or the move would change nothing and no
    // repaint would be due.
    impl().knobs[kFxMixKnob].hover = false;
    host.focused = WidgetRef::surface();
    settle();
    host.mouse(knob, MouseEvent::Type::Move, 10, 10, MouseEvent::Button::None);
    EXPECT_EQ(count(repaints(), knob), 1);
    tick();
    EXPECT_EQ(names(repaints()), " nothing");
}

TEST_F(Repaint, APaintOfAnotherLookThanTheLastRepaintsIsMadeGoodOnTheNextTick) {
    // The editor shows a grid it has just sent (before the engine has it), the window system
    // paints that, and the engine's snapshot still has the old values: the next tick repaints.
    impl().snapshot.decks[0].bpm = 97.5;
    // These writes go to the editor's copy of the engine's values, not to model.state, so the next
    // tick puts the old values back.
    impl().snapshot.params[kParamPadFirst] = 1.0f;
    // The paint has to come before the tick, while the edited values are still in the snapshot.
    // What is on screen then differs from the engine's values, although those have not changed
    // since the last refresh.
    paintEverything();
    tick();
    const std::vector<WidgetRef> asked = repaints();
    EXPECT_EQ(count(asked, WidgetRef::surface()), 1) << names(asked);
    EXPECT_EQ(count(asked, WidgetRef::control(ids::kFirstPad)), 1) << names(asked);
    tick();
    EXPECT_EQ(names(repaints()), " nothing");
}

TEST_F(Repaint, AReattachedEditorRepaintsEverything) {
    editor.detach();
    ASSERT_TRUE(editor.attach(&host));
    // Read without a tick in between, so attaching alone has to ask for every button, every knob
    // and the surface, each exactly once.
    const std::vector<WidgetRef> asked = repaints();
    EXPECT_EQ(count(asked, WidgetRef::surface()), 1);
    for (const int id : host.creationOrder) {
        if (host.control(id).request.kind == ControlKind::Button) {
            EXPECT_EQ(count(asked, WidgetRef::control(id)), 1) << host.control(id).request.label;
        }
    }
    for (const auto& [index, knob] : host.knobs) EXPECT_EQ(count(asked, WidgetRef::knob(index)), 1) << knob.label;
    tick();
    EXPECT_EQ(names(repaints()), " nothing");
}

}  // namespace
}  // namespace qrv::test
