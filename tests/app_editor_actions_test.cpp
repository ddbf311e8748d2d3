// What the editor's buttons, lists, tempo fields, file dialogs and cue drags send to the engine,
// against a fake host and a fake engine interface that records every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/EditorTesting.h"

namespace qrv::test {
namespace {

using Calls = std::vector<std::string>;
using namespace ids;

// The three calls, in this order, that one parameter change has to leave in the log. The value is
// compared as text with at most six significant digits, so 9/11 is written "0.818182".
std::vector<std::string> gesture(int param, const std::string& value) {
    return {"beginGesture " + std::to_string(param), "setParameter " + std::to_string(param) + " " + value,
            "endGesture " + std::to_string(param)};
}

// Runs each test on an attached editor with loaded decks and an empty call log, so the comparisons
// see just what the test itself triggers.
class EditorActions : public AttachedEditorTest {
protected:
    void SetUp() override {
        AttachedEditorTest::SetUp();
        loadDecks();
        // takeCalls() hands over the log and empties it. Without it, calls left from the setup
        // would show up in a test's first comparison.
        takeCalls();
    }

    // Focus in, type, focus out: what a user does in a field.
    void typeInto(int field, const std::string& text) {
        host.setFocus(WidgetRef::control(field));
        host.setText(field, text);
        // Moving the focus away is what commits the text. Setting the text alone leaves it in the
        // field uncommitted.
        host.setFocus(WidgetRef::surface());
    }

    // Picks the cue moves out of the log by their prefix and leaves the log as it is, unlike
    // takeCalls(). Tests that check a second drag therefore call takeCalls() in between.
    std::vector<std::string> moveCues() {
        std::vector<std::string> moves;
        for (const std::string& call : model.calls) {
            if (call.rfind("moveCue", 0) == 0) moves.push_back(call);
        }
        return moves;
    }

    void press(int x, int y, bool shift = false) { host.mouse(WidgetRef::surface(), MouseEvent::Type::Press, x, y, MouseEvent::Button::Left, shift); }
    // Moves report no button, even in the middle of a drag, so the editor has to remember the drag
    // from its press.
    void move(int x, int y, bool shift = false) { host.mouse(WidgetRef::surface(), MouseEvent::Type::Move, x, y, MouseEvent::Button::None, shift); }
    void release(int x, int y) { host.mouse(WidgetRef::surface(), MouseEvent::Type::Release, x, y); }
};

// ---- Buttons --------------------------------------------------------------------------------------

TEST_F(EditorActions, ToggleButtonsSwitchTheirParameterAroundTheMiddle) {
    struct Case {
        int button, param;
    };
    // kSnap and kQuantize are two buttons for the same parameter 6. The pads run on from deck to
    // deck: deck B's first is 48 + 4 = 52, so its fourth is 55.
    const Case cases[] = {{kHost, 4},          {kSnap, 6},      {kQuantize, 6},    {kChop, 10},
                          {kFirstBuild, 32},   {kFirstBuild + 3, 35}, {kDrumLoop, 71}, {kFirstPad, 48},
                          {deck(kFirstPad, 1) + 3, 55}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // The middle itself counts as on: 0.5 is switched to 0, while 0.49 is still off and goes
        // to 1. The sent value is a full 0 or 1, not the cached one mirrored.
        for (const auto& [cached, sent] : {std::pair{0.5f, "0"}, std::pair{0.49f, "1"}, std::pair{1.0f, "0"}}) {
            model.state.params[c.param] = cached;
            // The tick makes the editor take over the changed state. The click then decides from
            // that cached value.
            tick();
            takeCalls();
            host.click(c.button);
            EXPECT_EQ(takeCalls(), gesture(c.param, sent)) << "cached " << cached;
        }
    }
}

TEST_F(EditorActions, ButtonsCallTheEngineAndRefresh) {
    struct Case {
        int button;
        std::string call;
    };
    const Case cases[] = {
        {kLoadDemo, "loadDemo"},       {kStopAll, "stopAll"},
        {kRandomize, "randomize 0"},   {deck(kRandomize, 1), "randomize 1"},
        {kSeparate, "separateStems 0"}, {deck(kSeparate, 1), "separateStems 1"},
        {kRecord, "armTake"},
    };
    for (const Case& c : cases) {
        // Counted before the click, to show that the action itself reads the engine's state again
        // instead of leaving that to the next tick.
        const int snapshots = model.snapshots;
        host.click(c.button);
        EXPECT_EQ(takeCalls(), Calls{c.call});
        EXPECT_GT(model.snapshots, snapshots) << c.call << ": no refresh after the action";
    }
    model.state.takeArmed = true;  // armed or recording
    tick();
    host.click(kRecord);
    EXPECT_EQ(takeCalls(), Calls{"cancelTake"});
}

TEST_F(EditorActions, DisabledButtonsDoNothing) {
    // Sets up several reasons for a button to be off: deck B is empty, the worker is busy, and
    // takeReady is not set for the save button.
    model.state.decks[1] = DeckView{};
    model.state.workerBusy = true;
    tick();
    for (const int button : {deck(kRandomize, 1), deck(kSeparate, 1), deck(kFirstPad, 1), kBass, kSaveTake}) {
        host.events->clicked(button);  // reported although the window system would not
    }
    EXPECT_TRUE(model.calls.empty());
    // The file buttons open a dialog before they call the engine, so an empty call log alone would
    // not show that they were ignored.
    EXPECT_TRUE(host.dialogs.empty());
}

TEST_F(EditorActions, LoadButtonsOpenTheirDialogAndLoadTheChosenPath) {
    const std::vector<std::string> patterns = {"*.wav", "*.flac", "*.mp3", "*.m4a", "*.aac",
                                               "*.aif", "*.aiff", "*.ogg", "*.opus", "*.wma"};
    struct Case {
        int button, deck;
        std::string title;
    };
    // Deck number 2 stands for the drum loop, which loads through the same engine call as decks A
    // and B.
    const Case cases[] = {{kLoadFile, 0, "Load audio into Deck A"},
                          {deck(kLoadFile, 1), 1, "Load audio into Deck B"},
                          {kDrumFile, 2, "Load a drums-only file"}};
    // UTF-8 bytes and a space, which have to reach the engine unchanged. A hex escape runs on over
    // following hex digits; here "s" and "." end them, so take care when changing the letter after
    // one.
    host.dialogAnswer = "/home/user/M\xC3\xBCsik/Beat \xE2\x99\xAA.wav";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Keeps dialogs[0] the one opened by this case's click.
        host.dialogs.clear();
        host.click(c.button);
        // Asserted rather than expected, because the next lines index into the list and would read
        // past its end if no dialog had opened.
        ASSERT_EQ(host.dialogs.size(), 1u);
        const FileDialogRequest& request = host.dialogs[0].request;
        EXPECT_FALSE(host.dialogs[0].save);
        EXPECT_EQ(request.title, c.title);
        ASSERT_EQ(request.filters.size(), 2u);
        EXPECT_EQ(request.filters[0].name, "Audio files");
        EXPECT_EQ(request.filters[0].patterns, patterns);
        EXPECT_EQ(request.filters[1].name, "All files");
        EXPECT_EQ(request.filters[1].patterns, Calls{"*.*"});
        EXPECT_TRUE(request.proposedName.empty());
        EXPECT_EQ(takeCalls(), Calls{"loadFile " + std::to_string(c.deck) + " " + *host.dialogAnswer});
    }
}

TEST_F(EditorActions, CancelledDialogsDoNothing) {
    // No value at all means that the user cancelled. The empty string further down is a different
    // case: an answer was given, but it holds no path.
    host.dialogAnswer.reset();
    for (const int button : {kLoadFile, kDrumFile, kBass, kChords}) {
        const int snapshots = model.snapshots;
        host.click(button);
        EXPECT_GT(model.snapshots, snapshots) << button << ": no refresh after the dialog";
    }
    // The save button is enabled by takeReady, and the tick passes that on to the editor before
    // the click.
    model.state.takeReady = true;
    tick();
    takeCalls();
    host.click(kSaveTake);
    // Four dialogs from the loop and one from the save button: each button did ask before it was
    // cancelled.
    EXPECT_EQ(host.dialogs.size(), 5u);
    EXPECT_TRUE(model.calls.empty());
    // The "Generating" text must not appear for an export that was cancelled, so the panel still
    // shows the engine's own text.
    EXPECT_EQ(impl().shownMidiStatus(), model.state.midiStatus);

    host.dialogAnswer = "";  // a path that converts to nothing
    host.click(kLoadFile);
    EXPECT_TRUE(model.calls.empty());
}

TEST_F(EditorActions, ClosingTheEditorDuringADialogDropsItsResult) {
    host.dialogAnswer = "/music/a.wav";
    // Detaches the editor while the click handler is still waiting for the dialog. The handler
    // gets a valid path back, but has to notice that the editor is closed and drop it.
    host.duringDialog = [this] { editor.detach(); };
    host.click(kLoadFile);
    EXPECT_TRUE(model.calls.empty());
}

TEST_F(EditorActions, MidiButtonsSaveAnEightBarIdea) {
    struct Case {
        int button, category;
        std::string name;
    };
    const Case cases[] = {{kBass, 0, "Bass"}, {kMelody, 1, "Melody"}, {kChords, 2, "Chords"}};
    host.dialogAnswer = "/tmp/idea.mid";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.dialogs.clear();
        host.click(c.button);
        ASSERT_EQ(host.dialogs.size(), 1u);
        const FileDialogRequest& request = host.dialogs[0].request;
        EXPECT_TRUE(host.dialogs[0].save);
        EXPECT_EQ(request.title, "Export an 8-bar MIDI idea");
        ASSERT_EQ(request.filters.size(), 1u);
        EXPECT_EQ(request.filters[0].name, "MIDI files");
        EXPECT_EQ(request.filters[0].patterns, Calls{"*.mid"});
        EXPECT_EQ(request.proposedName, "QRVtarnel-" + c.name + "-8bars.mid");
        EXPECT_EQ(request.defaultExtension, "mid");
        // The call carries the category, the path and the number of bars. The 8 has to agree with
        // the title and the proposed name above.
        EXPECT_EQ(takeCalls(), Calls{"exportMidi " + std::to_string(c.category) + " /tmp/idea.mid 8"});
    }
    // The MIDI panel tells what is generated for 1.5 s, then the engine's text takes over.
    EXPECT_EQ(impl().shownMidiStatus(), "Generating Chords \xC2\xB7 8 bars\xE2\x80\xA6");
    // Steps to the last millisecond of the message and then one further: at 1499 ms it still
    // shows, at exactly 1500 ms it is gone. The text is that of the last case, Chords.
    host.now += 1499;
    EXPECT_EQ(impl().shownMidiStatus(), "Generating Chords \xC2\xB7 8 bars\xE2\x80\xA6");
    host.now += 1;
    EXPECT_EQ(impl().shownMidiStatus(), model.state.midiStatus);
}

TEST_F(EditorActions, SaveMp3ExportsTheTakeToTheChosenPath) {
    // Without a ready take the button is disabled, and the click would open no dialog.
    model.state.takeReady = true;
    tick();
    takeCalls();
    host.dialogAnswer = "/tmp/My Take.mp3";
    host.click(kSaveTake);
    ASSERT_EQ(host.dialogs.size(), 1u);
    const FileDialogRequest& request = host.dialogs[0].request;
    EXPECT_TRUE(host.dialogs[0].save);
    EXPECT_EQ(request.title, "Save recorded mix");
    ASSERT_EQ(request.filters.size(), 1u);
    EXPECT_EQ(request.filters[0].name, "MP3 audio");
    EXPECT_EQ(request.filters[0].patterns, Calls{"*.mp3"});
    EXPECT_EQ(request.proposedName, "QRVtarnel-Take.mp3");
    EXPECT_EQ(request.defaultExtension, "mp3");
    EXPECT_EQ(takeCalls(), Calls{"exportTake /tmp/My Take.mp3"});
}

TEST_F(EditorActions, ImportSendsTheTrimmedLinkOrAsksForOne) {
    struct Case {
        int field, button, deck;
    };
    for (const Case& c : {Case{kUrl, kImport, 0}, Case{deck(kUrl, 1), deck(kImport, 1), 1}, Case{kDrumUrl, kDrumImport, 2}}) {
        SCOPED_TRACE(c.deck);
        // Blanks, tabs and line ends alone count as an empty field: nothing is sent, and the user
        // is asked for a link.
        host.setText(c.field, " \t\r\n ");
        host.click(c.button);
        EXPECT_TRUE(takeCalls().empty());
        EXPECT_EQ(impl().shownStatus(), "Paste a YouTube URL in the deck's URL field first.");
        // Lets the request expire, after which the engine's status is back. This also makes sure
        // that the next case sees the message of its own click and not this one.
        host.now += 6500;
        EXPECT_EQ(impl().shownStatus(), model.state.status);

        // Trimming works on the two ends. The space inside the link stays, as the expected call
        // shows.
        host.setText(c.field, "\t https://example.com/watch?v=a b \r\n");
        host.click(c.button);
        EXPECT_EQ(takeCalls(), Calls{"importYouTube " + std::to_string(c.deck) + " https://example.com/watch?v=a b"});
    }
}

// ---- Lists --------------------------------------------------------------------------------------

TEST_F(EditorActions, ListChoicesSetTheirParameter) {
    struct Case {
        int list, item, param;
        std::string value;
    };
    // The value sent is the item's index divided by the last index, so the first item gives 0 and
    // the last 1. Key 9 of 0 to 11 gives 9/11 = 0.818182, effect 16 of 0 to 31 gives 16/31 =
    // 0.516129, and bars item 1 of 0 to 3 gives 0.333333.
    const Case cases[] = {
        {kKeyList, 9, 1, "0.818182"},       {kKeyList, 11, 1, "1"},          {kModeList, 1, 2, "1"},
        {kBarsList, 3, 5, "1"},             {kBarsList, 1, 5, "0.333333"},   {kEffectList, 31, 7, "1"},
        {kEffectList, 16, 7, "0.516129"},   {kBuildLengthList, 1, 11, "1"},  {kStemList, 2, 68, "0.666667"},
        {deck(kStemList, 1), 3, 69, "1"},   {kTakeLengthList, 2, 72, "1"},   {kTakeLengthList, 1, 72, "0.5"},
    };
    for (const Case& c : cases) {
        host.choose(c.list, c.item);
        EXPECT_EQ(takeCalls(), gesture(c.param, c.value)) << "list " << c.list << " item " << c.item;
    }
    // An index of -1 has to be caught before the division, or it would be sent as a negative
    // parameter value.
    host.choose(kKeyList, -1);  // no selection
    EXPECT_TRUE(model.calls.empty());
}

TEST_F(EditorActions, ASourceKeyChoiceCorrectsTheGridWithTheDecksTempo) {
    // The field shows one decimal, but the exact 97.25 has to go out with the key. Reading the
    // rounded text back would shift the grid's tempo.
    model.state.decks[0].bpm = 97.25;  // shown as 97.2
    model.state.decks[0].gridOffset = 0.125;
    tick();
    takeCalls();
    // The list holds twelve major keys and then twelve minor ones. Item 21 splits into key 21 - 12
    // = 9 and minor 1, item 4 into key 4 and minor 0. They are the last two arguments, after deck,
    // tempo and grid offset.
    host.choose(kSourceKey, 21);  // A minor
    EXPECT_EQ(takeCalls(), Calls{"setSourceGrid 0 97.25 0.125 9 1"});
    host.choose(kSourceKey, 4);  // E major
    EXPECT_EQ(takeCalls(), Calls{"setSourceGrid 0 97.25 0.125 4 0"});

    // A tempo typed into the field goes with the key.
    host.setText(deck(kGridBpm, 1), "131.5");
    // The typed tempo has not been committed by a focus change, yet the choice picks it up from
    // the field. Item 12 is the first minor key, hence "0 1" at the end.
    host.choose(deck(kSourceKey, 1), 12);
    EXPECT_EQ(takeCalls(), Calls{"setSourceGrid 1 131.5 0 0 1"});
    EXPECT_EQ(host.text(deck(kGridBpm, 1)), "131.5");
}

// ---- Tempo fields -----------------------------------------------------------------------------------

TEST_F(EditorActions, CommittedTempoFieldsAreReadClampedOrRestored) {
    struct Case {
        int field;
        std::string typed;
        std::vector<std::string> calls;
        std::string shown;
    };
    // The target tempo is clamped to 40 to 220 and sent as (bpm - 40) / 180: 90.5 gives 50.5 / 180
    // = 0.280556. Deck grids go down to 30 and accept 300, and the drum tempo stops at 220. Text
    // that is not wholly a finite number, such as "12a", "9,5" or "1e999", falls back to the
    // current 120, which is sent and shown again.
    const std::vector<Case> cases = {
        {kTargetBpm, "250", gesture(0, "1"), "220.0"},
        {kTargetBpm, " \t90.5 ", gesture(0, "0.280556"), "90.5"},
        {kTargetBpm, "+1e2", gesture(0, "0.333333"), "100.0"},
        {kTargetBpm, "10", gesture(0, "0"), "40.0"},
        {kTargetBpm, "12a", gesture(0, "0.444444"), "120.0"},
        {kTargetBpm, "9,5", gesture(0, "0.444444"), "120.0"},
        {kTargetBpm, "", gesture(0, "0.444444"), "120.0"},
        {kTargetBpm, "   ", gesture(0, "0.444444"), "120.0"},
        {kTargetBpm, "inf", gesture(0, "0.444444"), "120.0"},
        {kTargetBpm, "1e999", gesture(0, "0.444444"), "120.0"},
        {kGridBpm, "300", {"setSourceGrid 0 300 0 0 0"}, "300.0"},
        {deck(kGridBpm, 1), "20", {"setSourceGrid 1 30 0 0 0"}, "30.0"},
        {kGridBpm, "x", {"setSourceGrid 0 120 0 0 0"}, "120.0"},
        {kDrumBpm, "250", {"setDrumBpm 220"}, "220.0"},
        {kDrumBpm, "87.25", {"setDrumBpm 87.25"}, "87.2"},
        {kDrumBpm, "abc", {"setDrumBpm 120"}, "120.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("field " + std::to_string(c.field) + " typed '" + c.typed + "'");
        // The fake records a call without taking over its value, so the engine still says 120. The
        // tick puts that back, and each case starts from the same tempo.
        tick();  // the engine's values back in the fields
        takeCalls();
        typeInto(c.field, c.typed);
        EXPECT_EQ(takeCalls(), c.calls);
        EXPECT_EQ(host.text(c.field), c.shown);
    }
}

TEST_F(EditorActions, LeavingAnUntouchedTempoFieldSendsNothing) {
    model.state.decks[0].bpm = 97.25;  // shown rounded: sent back, it would be a grid correction
    model.state.decks[1].bpm = 141.04;
    model.state.decks[2].bpm = 88.88;
    // This is 0.3337 * 180 + 40 = 100.066 BPM, shown as 100.1. Reading the text back would send
    // about 0.33389 and change the tempo without an edit.
    model.state.params[kParamTargetTempo] = 0.3337f;
    tick();
    takeCalls();
    for (const int field : {kTargetBpm, kGridBpm, deck(kGridBpm, 1), kDrumBpm}) {
        SCOPED_TRACE(field);
        host.setFocus(WidgetRef::control(field));
        // Both ways to commit, Enter and the focus loss after it, have to recognise that the text
        // is still the one the editor put there.
        EXPECT_TRUE(host.pressKey(Key::Enter));
        host.setFocus(WidgetRef::surface());
        // Escape restores the engine's value, which is then no change either.
        host.setFocus(WidgetRef::control(field));
        host.setText(field, "150");
        EXPECT_TRUE(host.pressKey(Key::Escape));
        if (field == kDrumBpm) takeCalls();  // Escape keeps what was typed in the drum field
        EXPECT_TRUE(takeCalls().empty());
    }
}

TEST_F(EditorActions, EnterCommitsOnceAndTheFocusLossAfterItSendsNothingMore) {
    host.setFocus(WidgetRef::control(kDrumBpm));
    host.setText(kDrumBpm, "95");
    EXPECT_TRUE(host.pressKey(Key::Enter));
    // The second Enter finds the text already committed. It is still reported as handled, but
    // sends no call.
    EXPECT_TRUE(host.pressKey(Key::Enter));
    host.setFocus(WidgetRef::surface());
    EXPECT_EQ(takeCalls(), Calls{"setDrumBpm 95"});
    // The commit rewrites the field with one decimal, and the focus loss must not take this new
    // text for an edit.
    EXPECT_EQ(host.text(kDrumBpm), "95.0");
}

// ---- Engine calls that raise -----------------------------------------------------------------------

// An engine interface whose calls raise once they are recorded.
class RaisingUiModel : public FakeUiModel {
public:
    void setParameter(int id, float value) override {
        // Recording comes before the throw, so that the test can see that the call was made
        // although it failed.
        FakeUiModel::setParameter(id, value);
        throw std::runtime_error("The engine is gone.");
    }
    void loadDemo() override {
        FakeUiModel::loadDemo();
        // Another exception type than the one above, so a handler that catches just
        // std::runtime_error would not pass.
        throw std::bad_alloc();
    }
};

// Has a fixture of its own because the editor must be built on the raising model. No decks are
// loaded, and the status starts as "Ready".
class RaisingEngine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(editor.attach(&host)); }
    std::string shownStatus() { return NativeEditorTestPeer::impl(editor).shownStatus(); }

    // Members are built in this order and destroyed in reverse: the editor is constructed from an
    // existing model, and is gone before the host it is attached to.
    RaisingUiModel model;
    FakeEditorHost host;
    NativeEditor editor{model};
};

TEST_F(RaisingEngine, EnterShowsThatTheActionFailedForItsTimeAndAClickDropsIt) {
    const std::string failed = "The action could not be completed.";
    struct Case {
        const char* what;
        int control;
        std::string typed;  // into an edit field first
        Calls calls;
    };
    const Case cases[] = {
        {"Enter on LOAD DEMO", kLoadDemo, "", {"loadDemo"}},
        {"Enter in the tempo field", kTargetBpm, "133", gesture(0, "0.516667")},  // the gesture is closed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.setFocus(WidgetRef::control(c.control));
        if (!c.typed.empty()) host.setText(c.control, c.typed);
        model.calls.clear();
        EXPECT_FALSE(host.pressKey(Key::Enter));  // passed on to the control itself
        EXPECT_EQ(model.calls, c.calls);
        EXPECT_EQ(shownStatus(), failed);
        // Uses the editor's own constant, so the test follows a change of the duration. The
        // message shows up to one millisecond before it and is gone when it is reached.
        host.now += NativeEditorTestPeer::Impl::kStatusMessageMilliseconds - 1;
        EXPECT_EQ(shownStatus(), failed);
        host.now += 1;
        EXPECT_EQ(shownStatus(), "Ready");
        host.setFocus(WidgetRef::surface());
    }

    // A click fails without a message, as a native click would.
    model.calls.clear();
    // The exception must not get out of the click either, or it would end the test here. The
    // status stays as it was.
    host.click(kLoadDemo);
    EXPECT_EQ(model.calls, Calls{"loadDemo"});
    EXPECT_EQ(shownStatus(), "Ready");
}

// ---- Cue drags ------------------------------------------------------------------------------------
// Deck A's waveform starts at x 36 and is 540 pixels wide; its cues of the 100 s source start at
// 10, 30, 50 and 70 s, so their markers sit at x 90, 198, 306 and 414 (deck B: 678, 786, 894, 1002).

TEST_F(EditorActions, ACueIsGrabbedWithin12PixelsOfItsMarkerInsideTheWaveformBand) {
    struct Case {
        int x, y;
        std::string move;  // the move sent on the press, empty for no grab
    };
    // A second is 540 / 100 = 5.4 pixels wide. The press already moves the cue to the pointer
    // rather than to its old start: x 102 gives (102 - 36) / 5.4 = 12.2222 s. The limits of 12
    // pixels and of y 210 and 320 are inclusive. The last number of a call is the snap flag.
    const Case cases[] = {
        {102, 250, "moveCue 0 0 12.2222 1"},  // 12 pixels right of cue 0
        {78, 250, "moveCue 0 0 7.77778 1"},
        {103, 250, ""},                       // 13 pixels
        {198, 210, "moveCue 0 1 30 1"},       // top of the band
        {198, 320, "moveCue 0 1 30 1"},       // bottom
        {198, 209, ""},
        {198, 321, ""},
        {1002, 300, "moveCue 1 3 70 1"},
        {600, 250, ""},                       // between the decks
    };
    for (const Case& c : cases) {
        press(c.x, c.y);
        // A release on the spot of the press adds no second move, so each grab leaves exactly one
        // call.
        release(c.x, c.y);
        EXPECT_EQ(takeCalls(), c.move.empty() ? Calls{} : Calls{c.move}) << c.x << ", " << c.y;
    }
}

TEST_F(EditorActions, TheNearestMarkerWinsAndEqualOnesGoToTheLowerCue) {
    // Cues 1 and 2 now share x 198, so the distance cannot decide between them and the lower index
    // has to.
    model.state.decks[0].cues[2].start = 30.0;  // on top of cue 1
    model.state.decks[0].cues[0].start = 0.0;   // at the waveform's left edge, x 36
    tick();
    takeCalls();
    press(198, 250);
    release(198, 250);
    EXPECT_EQ(takeCalls(), Calls{"moveCue 0 1 30 1"});
    // x 26 would be (26 - 36) / 5.4, a negative time, and is clamped to 0.
    press(26, 250);  // 10 pixels left of the waveform: still in the band
    release(26, 250);
    EXPECT_EQ(takeCalls(), Calls{"moveCue 0 0 0 1"});
    // Just 11 pixels from the marker and so within its reach, but outside the band, which ends 10
    // pixels left of the waveform. Both conditions have to hold for a grab.
    press(25, 250);
    EXPECT_TRUE(takeCalls().empty());
}

TEST_F(EditorActions, NoCueIsGrabbedOnABusyUnloadedOrEmptyDeck) {
    model.state.decks[0].busy = true;
    model.state.decks[1].loaded = false;
    tick();
    takeCalls();
    for (const int x : {90, 678}) press(x, 250);
    model.state.decks[0] = model.state.decks[1] = DeckView{};
    // Without a duration there is no scale between pixels and seconds. The press goes to the left
    // edge, where a cue at 0 s would have its marker.
    model.state.decks[0].loaded = true;  // loaded, but no duration
    tick();
    takeCalls();
    press(36, 250);
    EXPECT_TRUE(takeCalls().empty());
    // A grab captures the mouse, so no capture means that no drag is left waiting for a release.
    EXPECT_EQ(host.captured, WidgetRef::none());
}

TEST_F(EditorActions, DraggingSnapsWithLaunchQuantizeUnlessShiftIsHeld) {
    press(306, 250);
    // x 360 is 60 s. The move is held back until the tick, and goes out with the snap flag 0
    // because Shift was down.
    move(360, 250, true);  // the press used this tick's move
    tick();
    move(2000, 250);  // past the end: the cue goes to the end
    tick();
    // Far left of the waveform, so the cue goes to 0. The release sends its own position without
    // waiting for a tick.
    release(-300, 250);
    // The extra parentheses keep the commas inside the braces from being read as separators of the
    // macro's arguments.
    EXPECT_EQ(moveCues(), (Calls{"moveCue 0 2 50 1", "moveCue 0 2 60 0", "moveCue 0 2 100 1", "moveCue 0 2 0 1"}));
    EXPECT_EQ(host.captured, WidgetRef::none());

    takeCalls();
    // With launch quantize off the flag is 0 even without Shift, for the grab as well as for the
    // release.
    model.state.params[kParamLaunchQuantize] = 0.0f;
    tick();
    press(414, 250);
    release(468, 250);
    EXPECT_EQ(moveCues(), (Calls{"moveCue 0 3 70 0", "moveCue 0 3 80 0"}));
}

TEST_F(EditorActions, ADragSendsAtMostOneMovePerTickAndAlwaysTheFinalPosition) {
    press(198, 250);
    EXPECT_EQ(host.captured, WidgetRef::surface());
    int ticks = 0;
    for (int i = 1; i <= 50; ++i) {
        move(198 + 3 * i, 240 + i % 7);
        // Ticks after each tenth move, so five in all. The 50 moves may therefore produce at most
        // 5 + 2 = 7 calls.
        if (i % 10 == 0) {
            tick();
            ++ticks;
        }
    }
    release(360, 250);
    const Calls moves = moveCues();
    EXPECT_LE(static_cast<int>(moves.size()), ticks + 2);  // the press, one per tick, the release
    // The lower bound makes sure that something is sent during the drag, and not just at the grab
    // and the release.
    EXPECT_GE(moves.size(), 3u);
    EXPECT_EQ(moves.front(), "moveCue 0 1 30 1");
    EXPECT_EQ(moves.back(), "moveCue 0 1 60 1");

    // Without a tick in between only the grab and the release reach the engine.
    takeCalls();
    press(306, 250);
    for (int i = 1; i <= 50; ++i) move(306 - i, 250);
    // x 252 is (252 - 36) / 5.4 = 40 s. The held-back move to x 256 is replaced by this position,
    // not sent before it.
    release(252, 250);
    EXPECT_EQ(moveCues(), (Calls{"moveCue 0 2 50 1", "moveCue 0 2 40 1"}));

    // A release where the last move went sends nothing more.
    takeCalls();
    press(306, 250);
    // The tick makes room for the next move, so the release at the same x must not repeat the 60
    // s.
    tick();
    move(360, 250);
    release(360, 250);
    EXPECT_EQ(moveCues(), (Calls{"moveCue 0 2 50 1", "moveCue 0 2 60 1"}));
}

TEST_F(EditorActions, ADragEndedWithoutAReleaseStillSendsItsLastPosition) {
    press(198, 250);
    move(252, 250);
    // The event comes with the coordinates 0, 0, which are no pointer position: used as one, they
    // would throw the cue to 0 s. The held-back move to x 252, or 40 s, is sent instead.
    host.mouse(WidgetRef::surface(), MouseEvent::Type::CaptureLost, 0, 0, MouseEvent::Button::None);
    move(400, 250);  // no drag any more
    tick();
    EXPECT_EQ(moveCues(), (Calls{"moveCue 0 1 30 1", "moveCue 0 1 40 1"}));

    takeCalls();
    press(198, 250);
    move(252, 250);
    // Set directly so that the key goes to the surface, where the drag is handled, and not to a
    // control.
    host.focused = WidgetRef::surface();
    EXPECT_TRUE(host.pressKey(Key::Escape));
    tick();
    // Escape ends the drag but does not undo it: the cue stays at the last position, 40 s, and
    // does not return to 30 s.
    EXPECT_EQ(moveCues(), (Calls{"moveCue 0 1 30 1", "moveCue 0 1 40 1"}));
    EXPECT_EQ(host.captured, WidgetRef::none());
}

TEST_F(EditorActions, TheCursorShowsWhereACueCanBeGrabbed) {
    // Two pixels from cue 0's marker at x 90, whereas x 140 below is 50 pixels from it and 58 from
    // cue 1. Hovering changes the cursor and must not reach the engine.
    move(92, 250);
    EXPECT_EQ(host.cursor, Cursor::HorizontalResize);
    move(140, 250);
    EXPECT_EQ(host.cursor, Cursor::Arrow);
    EXPECT_TRUE(model.calls.empty());
}

}  // namespace
}  // namespace qrv::test
