// The editor's layout and shell without a display: the control table, what attaching creates on
// the host, the refresh of fields and lists, Tab order and the keys every control shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "app/editor/EditorLayout.h"
#include "app/editor/EditorText.h"
#include "app/editor/NativeEditor.h"
#include "app/editor/Palette.h"
#include "tests/support/FakeEditorHost.h"
#include "tests/support/FakeUiModel.h"

namespace qrv {

// Rectangles in failure messages as x, y, width x height.
void PrintTo(const Rect& r, std::ostream* out) { *out << r.x << ", " << r.y << ", " << r.width << " x " << r.height; }

namespace {

using A = ControlAction;
using test::FakeEditorHost;
using test::FakeUiModel;

// One row of the layout as the editor's layout tables give it. Kind 'K' is a knob, whose index
// is in `index`.
struct Row {
    // One of four letters: E, L and B are what kindLetter gives for an edit field, a drop list and
    // a button. K has no ControlKind behind it and marks a row to be compared with a KnobLayout.
    char kind;
    // Knob rows hold UrlEdit here merely to fill the field. The comparison for a K row never looks
    // at the action or the deck.
    A action;
    std::string label;
    Rect rect;
    // Parameter number that the control or knob is tied to, or -1 when it has none.
    int param;
    // 0 and 1 are decks A and B and 2 is the drum source. Controls that belong to no deck have -1,
    // and so does the drum tempo field, which is told apart by its own action.
    int deck;
    // Tells apart rows that share an action, such as the pads 0 to 3 of a deck or the three MIDI
    // exports 0 to 2. For a knob it is the knob's number, which does not follow creation order:
    // MASTER is created first but is number 8.
    int index;
};

// The order of the rows matters as much as their content, because the editor creates its widgets
// in this order and both the control identifiers and the Tab order follow from it. Moving a row
// here means renumbering the identifier constants further down.
std::vector<Row> expectedLayout() {
    std::vector<Row> rows = {
        {'E', A::TargetBpmEdit, "", {286, 38, 66, 28}, -1, -1, 0},
        {'L', A::KeySelect, "", {364, 38, 60, 340}, -1, -1, 0},
        {'L', A::ModeSelect, "", {434, 38, 88, 340}, -1, -1, 0},
        {'L', A::BarsSelect, "", {532, 38, 60, 340}, -1, -1, 0},
        {'B', A::ToggleParameter, "HOST", {606, 38, 76, 28}, 4, -1, 0},
        {'B', A::ToggleParameter, "SNAP", {692, 38, 72, 28}, 6, -1, 0},
        {'K', A::UrlEdit, "MASTER", {785, 11, 78, 86}, 3, -1, 8},
        {'B', A::ToggleParameter, "CHOP + SCREW", {878, 20, 176, 36}, 10, -1, 0},
        {'B', A::LoadDemo, "LOAD DEMO", {1066, 20, 112, 32}, -1, -1, 0},
        {'B', A::StopAll, "STOP ALL", {1066, 62, 112, 30}, -1, -1, 0},
    };
    // A deck's eight controls and four pads are all listed before the next deck starts, so the
    // same control lies twelve entries later for deck B.
    for (int deck = 0; deck < 2; ++deck) {
        // Left edge of the deck's panel. The positions in the deck's rows are offsets from it, so
        // the URL field starts at 36 for deck A and at 624 for deck B.
        const int x0 = deck == 0 ? 20 : 608;
        const std::vector<Row> deckRows = {
            {'E', A::UrlEdit, "", {x0 + 16, 156, 346, 28}, -1, deck, 0},
            {'B', A::ImportLink, "IMPORT", {x0 + 370, 156, 80, 28}, -1, deck, 0},
            {'B', A::LoadFile, "LOAD FILE", {x0 + 458, 156, 98, 28}, -1, deck, 0},
            {'E', A::GridBpmEdit, "", {x0 + 16, 342, 58, 28}, -1, deck, 0},
            {'L', A::SourceKeySelect, "", {x0 + 82, 342, 108, 340}, -1, deck, 0},
            {'L', A::StemSourceSelect, "", {x0 + 198, 342, 126, 340}, -1, deck, 0},
            {'B', A::SeparateStems, "SEPARATE", {x0 + 332, 342, 102, 28}, -1, deck, 0},
            {'B', A::Randomize, "RANDOMIZE", {x0 + 442, 342, 114, 28}, -1, deck, 0},
        };
        rows.insert(rows.end(), deckRows.begin(), deckRows.end());
        for (int j = 0; j < 4; ++j) {
            // Pads are 129 wide at a pitch of 137, which leaves a gap of 8. For deck B's third
            // pad, deck 1 and j 2, x is 608 + 16 + 274 = 898 and the parameter is 48 + 4 + 2 = 54.
            // The label stays empty because a pad's text depends on the state of its loop.
            rows.push_back({'B', A::ToggleParameter, "", {x0 + 16 + 137 * j, 389, 129, 60}, 48 + 4 * deck + j, deck, j});
        }
    }
    const char* macros[] = {"TIME WARP", "GLITCH", "BIT CRUSH", "FILTER", "PITCH DIVE", "SPACE", "FEEDBACK", "WIDTH"};
    // The eight macros take parameters 16 to 23 and knob numbers 0 to 7. FILTER, with i 3, lies at
    // x 36 + 315 = 351 and has parameter 19.
    for (int i = 0; i < 8; ++i) rows.push_back({'K', A::UrlEdit, macros[i], {36 + 105 * i, 550, 93, 112}, 16 + i, -1, i});
    rows.push_back({'L', A::EffectSelect, "", {896, 514, 267, 340}, -1, -1, 0});
    rows.push_back({'K', A::UrlEdit, "FX MIX", {902, 551, 112, 110}, 8, -1, 9});
    rows.push_back({'K', A::UrlEdit, "FX COLOR", {1040, 551, 112, 110}, 9, -1, 10});
    rows.push_back({'L', A::BuildLengthSelect, "", {620, 699, 76, 340}, -1, -1, 0});
    const char* builds[] = {"FILTER LIFT", "BASS VACUUM", "RESONANCE RISE", "SPECTRAL GATE"};
    // Build buttons use the consecutive parameters 32 to 35, so RESONANCE RISE, with i 2, is
    // parameter 34 at x 36 + 334 = 370.
    for (int i = 0; i < 4; ++i) rows.push_back({'B', A::ToggleParameter, builds[i], {36 + 167 * i, 738, 159, 48}, 32 + i, -1, 0});
    // QUANTIZE in this part names parameter 6, the same as SNAP in the header, so the two buttons
    // stand for one value. The drum knobs are listed between the LOOP button and the take length
    // list, which is also where Tab meets them.
    const std::vector<Row> tail = {
        {'B', A::ExportMidi, "BASS", {752, 734, 128, 36}, -1, -1, 0},
        {'B', A::ExportMidi, "MELODY", {890, 734, 128, 36}, -1, -1, 1},
        {'B', A::ExportMidi, "CHORDS", {1028, 734, 136, 36}, -1, -1, 2},
        {'E', A::UrlEdit, "", {36, 889, 265, 28}, -1, 2, 0},
        {'B', A::ImportLink, "IMPORT", {307, 889, 72, 28}, -1, 2, 0},
        {'B', A::LoadFile, "DRUM FILE", {385, 889, 81, 28}, -1, 2, 0},
        {'E', A::DrumBpmEdit, "", {472, 889, 55, 28}, -1, -1, 0},
        {'B', A::ToggleParameter, "LOOP", {534, 889, 62, 28}, 71, 2, 0},
        {'K', A::UrlEdit, "DECK A", {615, 866, 65, 82}, 64, -1, 11},
        {'K', A::UrlEdit, "DECK B", {681, 866, 65, 82}, 65, -1, 12},
        {'K', A::UrlEdit, "DRUMS", {747, 866, 65, 82}, 70, -1, 13},
        {'L', A::TakeLengthSelect, "", {837, 889, 85, 340}, -1, -1, 0},
        {'B', A::ToggleParameter, "QUANTIZE", {928, 889, 77, 28}, 6, -1, 0},
        {'B', A::RecordTake, "REC", {1011, 889, 62, 28}, -1, -1, 0},
        {'B', A::SaveTake, "SAVE MP3", {1079, 889, 83, 28}, -1, -1, 0},
    };
    rows.insert(rows.end(), tail.begin(), tail.end());
    return rows;
}

// Whatever is neither an edit field nor a drop list counts as a button, so a further ControlKind
// would pass as B until it gets a letter here.
char kindLetter(ControlKind kind) {
    return kind == ControlKind::Edit ? 'E' : kind == ControlKind::DropList ? 'L' : 'B';
}

TEST(EditorLayoutTable, EveryControlAndKnobInCreationOrder) {
    const auto rows = expectedLayout();
    const auto& layout = editorLayout();
    // This has to stop the test on a mismatch, because the loop below indexes the layout with the
    // positions of the expected rows.
    ASSERT_EQ(layout.size(), rows.size());
    // 51 controls and 14 knobs. The count guards the expected table itself, which the comparison
    // with the layout's size alone would not do if both changed together.
    ASSERT_EQ(rows.size(), 65u);
    int controls = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i) + " " + rows[i].label);
        const Row& row = rows[i];
        if (row.kind == 'K') {
            // get_if gives null when the entry holds the other alternative, so a control found
            // where a knob is expected fails the assertion and is never read as a knob.
            const auto* knob = std::get_if<KnobLayout>(&layout[i]);
            ASSERT_NE(knob, nullptr);
            EXPECT_EQ(knob->index, row.index);
            EXPECT_EQ(knob->label, row.label);
            EXPECT_EQ(knob->rect, row.rect);
            EXPECT_EQ(knob->param, row.param);
            continue;
        }
        ++controls;
        const auto* control = std::get_if<ControlLayout>(&layout[i]);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(kindLetter(control->kind), row.kind);
        EXPECT_EQ(control->action, row.action);
        EXPECT_EQ(control->label, row.label);
        EXPECT_EQ(control->rect, row.rect);
        EXPECT_EQ(control->param, row.param);
        EXPECT_EQ(control->deck, row.deck);
        EXPECT_EQ(control->index, row.index);
    }
    EXPECT_EQ(controls, 51);
}

TEST(EditorLayoutTable, ListItems) {
    // All twelve major keys come first and then the twelve minor ones, each half starting at C.
    // The refresh relies on this order when it turns a deck's key and mode into an item number.
    const std::vector<std::string> sourceKeys = {
        "C major", "C# major", "D major", "D# major", "E major", "F major", "F# major", "G major",
        "G# major", "A major", "A# major", "B major", "C minor", "C# minor", "D minor", "D# minor",
        "E minor", "F minor", "F# minor", "G minor", "G# minor", "A minor", "A# minor", "B minor"};
    const std::vector<std::string> effects = {
        "Beat Repeat", "Micro Slice",  "Reverse Grid",  "Tape Brake",     "Bit Shred",     "Clock Drop",
        "Ring Reactor", "FM Robot",    "Octave Dive",   "Pixel Arp",      "Laser Fall",    "Formant Vox",
        "Acid Sweep",  "Bass Vacuum",  "Phaser Hex",    "Metal Comb",     "Dub Bounce",    "Scatter Delay",
        "Ghost Hall",  "Shimmer Sky",  "Freeze Chamber", "Granular Cloud", "Vinyl Wobble", "Chorus Prism",
        "Flanger Jet", "Tremolo Pump", "Trance Gate",   "Auto Pan",       "Wave Fold",     "Sub Destroyer",
        "Stereo Shards", "Spectral Steps"};
    const std::vector<std::string> notes = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const std::vector<std::string> stems = {"Full mix", "Vocals", "Drums", "Instruments"};

    // Keyed by action, so the lists that exist once per deck share one expected entry and both
    // decks are held to the same items.
    std::map<A, std::vector<std::string>> expected = {
        {A::KeySelect, notes},
        {A::ModeSelect, {"Major", "Minor"}},
        {A::BarsSelect, {"1", "2", "4", "8"}},
        {A::SourceKeySelect, sourceKeys},
        {A::StemSourceSelect, stems},
        {A::EffectSelect, effects},
        {A::BuildLengthSelect, {"4 bars", "8 bars"}},
        {A::TakeLengthSelect, {"16 bars", "32 bars", "64 bars"}},
    };
    int lists = 0;
    for (const LayoutEntry& entry : editorLayout()) {
        const auto* control = std::get_if<ControlLayout>(&entry);
        if (control == nullptr) continue;
        if (control->kind != ControlKind::DropList) {
            EXPECT_TRUE(control->items.empty());
            continue;
        }
        ++lists;
        // Checked first because operator[] on the map would insert an empty list for an unknown
        // action and so hide that the action has no expected entry.
        ASSERT_EQ(expected.count(control->action), 1u);
        EXPECT_EQ(control->items, expected[control->action]);
    }
    // Six lists exist once: key, mode, bars, effect, build length and take length. The source key
    // and stem lists exist once for each of the two decks, which adds four.
    EXPECT_EQ(lists, 10);
}

TEST(EditorLayoutTable, KnobRecords) {
    struct Expected {
        float defaultValue;
        Argb colour;
        // Slot used for MIDI learn: the eight macros have their own number as the slot, the other
        // knobs have -1.
        int learnSlot;
        bool compact;
    };
    // Ordered by knob number and not by creation, so the first eight entries are the macros,
    // followed by MASTER, the two FX knobs and the three levels of the drum row.
    const Expected expected[14] = {
        {0.5f, kCyan, 0, false},   {0.0f, kCyan, 1, false},   {0.0f, kCyan, 2, false},   {0.5f, kCyan, 3, false},
        {0.0f, kViolet, 4, false}, {0.0f, kViolet, 5, false}, {0.0f, kViolet, 6, false}, {0.5f, kViolet, 7, false},
        {0.65f, kCyan, -1, true},  {0.0f, kViolet, -1, false}, {0.5f, kViolet, -1, false}, {0.8f, kCyan, -1, true},
        {0.8f, kViolet, -1, true}, {0.72f, kCyan, -1, true},
    };
    const auto& knobs = knobTable();
    for (int i = 0; i < 14; ++i) {
        SCOPED_TRACE(knobs[i].label);
        // The table must be addressable by knob number, so an entry's position and its index have
        // to agree.
        EXPECT_EQ(knobs[i].index, i);
        EXPECT_FLOAT_EQ(knobs[i].defaultValue, expected[i].defaultValue);
        EXPECT_EQ(knobs[i].colour, expected[i].colour);
        EXPECT_EQ(knobs[i].learnSlot, expected[i].learnSlot);
        EXPECT_EQ(knobs[i].compact, expected[i].compact);
    }
}

// ---- Attached to a host -----------------------------------------------------------------------

// Control identifiers of the first attach, in creation order from 101.
constexpr int kTargetBpm = 101, kKeyList = 102, kSnap = 106, kChop = 107, kStopAll = 109;
// Knobs use up no identifier, so these numbers count controls alone: SNAP is 106 and CHOP + SCREW
// is 107 although the MASTER knob lies between them. Deck B's grid field is deck A's 113 plus the
// twelve controls of a deck.
constexpr int kDeckAUrl = 110, kDeckAGrid = 113, kDeckASourceKey = 114, kDeckBGrid = 125, kEffectList = 134;
constexpr int kDrumUrl = 143, kDrumBpm = 146, kSaveTake = 151;

class AttachedEditor : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes the framework skip the test body, so no test goes on with an
    // editor that is not attached.
    void SetUp() override { ASSERT_TRUE(editor.attach(&host)); }

    // Loaded, idle decks with usable cues and a recorded take: the refresh enables every button.
    void enableEveryButton() {
        for (DeckView& deck : model.state.decks) {
            deck.loaded = true;
            for (Cue& cue : deck.cues) cue.score = 1.0;
        }
        model.state.takeReady = true;
        // Changing the model alone does not alter a widget. The surface's timer 1 drives the
        // refresh, which takes a new snapshot and derives the enabled states from it.
        host.tick(WidgetRef::surface(), 1);
    }

    // Members are destroyed in reverse order, so the editor must stay declared after the model and
    // the hosts it refers to.
    FakeUiModel model;
    FakeEditorHost host, other;
    NativeEditor editor{model};
};

TEST_F(AttachedEditor, CreatesEveryControlWithIdentifiersInOrder) {
    ASSERT_EQ(host.creationOrder.size(), 51u);
    for (int i = 0; i < 51; ++i) EXPECT_EQ(host.creationOrder[i], 101 + i);
    EXPECT_EQ(host.knobs.size(), 14u);
    EXPECT_EQ(host.width, 1200);
    EXPECT_EQ(host.height, 972);

    // Knobs are created in their places among the controls, so Tab reaches them there.
    const auto& layout = editorLayout();
    ASSERT_EQ(host.childOrder.size(), layout.size());
    // Advances on controls alone, because a knob is addressed by its own number and not by an
    // identifier.
    int nextId = 101;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        if (const auto* knob = std::get_if<KnobLayout>(&layout[i])) {
            EXPECT_EQ(host.childOrder[i], WidgetRef::knob(knob->index));
            EXPECT_EQ(host.knobs.at(knob->index).rect, knob->rect);
            EXPECT_EQ(host.knobs.at(knob->index).label, knob->label);
        } else {
            EXPECT_EQ(host.childOrder[i], WidgetRef::control(nextId++));
        }
    }
}

TEST_F(AttachedEditor, ControlDetailsReachTheHost) {
    // Lists get a closed field of 28 pixels; the layout's 340 is the opened list.
    EXPECT_EQ(host.control(kKeyList).request.rect, (Rect{364, 38, 60, 28}));
    EXPECT_EQ(host.control(kEffectList).request.items.size(), 32u);
    EXPECT_EQ(host.control(kTargetBpm).request.textLimit, 12);
    EXPECT_EQ(host.control(kDrumBpm).request.textLimit, 12);
    EXPECT_EQ(host.control(kDeckAUrl).request.textLimit, 4096);
    EXPECT_EQ(host.control(kTargetBpm).request.leftMargin, 7);
    EXPECT_EQ(host.control(kTargetBpm).request.rightMargin, 5);
    EXPECT_EQ(host.control(kDeckAUrl).request.cueBanner, "Paste a YouTube URL");
    EXPECT_EQ(host.control(kDrumUrl).request.cueBanner, "YouTube link for a drums-only source");
    EXPECT_EQ(host.control(kChop).request.label, "CHOP + SCREW");
    EXPECT_EQ(host.control(kSaveTake).request.label, "SAVE MP3");
    // The refresh timer of the surface, with a period of 33 ms or about thirty refreshes a second.
    // Its number 1 is the one the tests pass to host.tick.
    EXPECT_EQ(host.timerPeriods.at({static_cast<int>(WidgetRef::Type::Surface), 0, 1}), 33);
}

// A repeated attach to the same host reports success without opening a second surface or creating
// more controls. A different host is refused while the editor is attached, and no surface is
// opened on it.
TEST_F(AttachedEditor, AttachingAgainOnlySucceedsForTheSameHost) {
    EXPECT_TRUE(editor.attach(&host));
    EXPECT_EQ(host.surfacesOpened, 1);
    EXPECT_EQ(host.creationOrder.size(), 51u);
    EXPECT_FALSE(editor.attach(&other));
    EXPECT_FALSE(other.surface);
}

TEST_F(AttachedEditor, DetachClosesTheSurfaceAndIdentifiersContinueOnTheNextAttach) {
    editor.detach();
    EXPECT_FALSE(host.surface);
    EXPECT_TRUE(host.runningTimers.empty());
    editor.detach();  // harmless when detached

    ASSERT_TRUE(editor.attach(&host));
    ASSERT_EQ(host.creationOrder.size(), 51u);
    // Numbering goes on after the 51 controls of the first attach: 101 + 51 = 152, and the last
    // one is 152 + 50 = 202. Identifiers of the earlier attach are therefore not given out again.
    EXPECT_EQ(host.creationOrder.front(), 152);
    EXPECT_EQ(host.creationOrder.back(), 202);
}

TEST(EditorAttach, FailsWithoutHostOrWhenAControlCannotBeCreated) {
    FakeUiModel model;
    FakeEditorHost failing, working;  // hosts outlive the editor attached to them
    NativeEditor editor(model);
    EXPECT_FALSE(editor.attach(nullptr));

    failing.failControls = true;
    EXPECT_FALSE(editor.attach(&failing));
    EXPECT_FALSE(failing.surface);  // what was created is gone again
    EXPECT_TRUE(failing.runningTimers.empty());
    // The two failed attempts must leave the editor unattached, or this host would be refused as a
    // different one.
    EXPECT_TRUE(editor.attach(&working));
}

TEST(EditorAttach, DestroyingTheWindowUnderTheEditorLeavesItDetached) {
    FakeUiModel model;
    FakeEditorHost host, other;
    NativeEditor editor(model);
    ASSERT_TRUE(editor.attach(&host));
    // Kept so that the test can still deliver events to the editor after its window has gone.
    EditorEvents* events = host.events;
    events->surfaceDestroyed();
    host.closeSurface();
    // Counted after the window's end, so that a snapshot taken by one of the late events below
    // would show as a difference.
    const int snapshots = model.snapshots;
    events->timer(WidgetRef::surface(), 1);
    EXPECT_FALSE(events->keyPressed(WidgetRef::control(kTargetBpm), KeyEvent{Key::Tab, false}));
    EXPECT_EQ(model.snapshots, snapshots);  // nothing runs once the window is gone
    // Attaching to a different host works only from the detached state, so this shows that the
    // editor let go of the first host without a call to detach.
    EXPECT_TRUE(editor.attach(&other));
}

// ---- Refresh ------------------------------------------------------------------------------------

TEST_F(AttachedEditor, RefreshShowsTheEngineValues) {
    EXPECT_EQ(host.control(kTargetBpm).text, "120.0");
    EXPECT_EQ(host.control(kDeckAGrid).text, "120.0");
    EXPECT_EQ(host.control(kDrumBpm).text, "120.0");
    EXPECT_EQ(host.control(kKeyList).selection, 0);

    struct Case {
        int param;
        float value;
        // Control identifier of the list that has to follow the parameter.
        int list;
        int item;
    };
    // List parameters run from 0 to 1 and are scaled to the last item's number, then rounded.
    // Among the 32 effects 0.5 gives 15.5 and selects item 16, while 0.49 of the two build lengths
    // stays at item 0. Values out of range are held at the ends, so 2.0 selects the last key, 11,
    // and -1.0 the first.
    const Case cases[] = {
        {kParamTargetKey, 9.0f / 11.0f, 102, 9},    {kParamTargetMode, 1.0f, 103, 1},
        {kParamLoopLength, 1.0f, 104, 3},           {kParamEffectMode, 31.0f / 31.0f, 134, 31},
        {kParamEffectMode, 0.5f, 134, 16},          {kParamBuildLength, 0.49f, 135, 0},
        {kParamTakeLength, 0.5f, 148, 1},           {kParamDeckBStem, 1.0f, 127, 3},
        {kParamTargetKey, 2.0f, 102, 11},           {kParamTargetKey, -1.0f, 102, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        model.state.params[c.param] = c.value;
        host.tick(WidgetRef::surface(), 1);
        EXPECT_EQ(host.control(c.list).selection, c.item);
    }

    // The tempo parameter covers 40 to 220 BPM, so 1.0 reads as 40 + 180 = 220.
    model.state.params[kParamTargetTempo] = 1.0f;
    model.state.decks[0].bpm = 97.25;
    model.state.decks[0].key = 9;
    model.state.decks[0].minor = true;
    // Entry 2 of the decks is the drum source, whose tempo goes to the drum row's field.
    model.state.decks[2].bpm = 88.0;
    host.tick(WidgetRef::surface(), 1);
    EXPECT_EQ(host.control(kTargetBpm).text, "220.0");
    EXPECT_EQ(host.control(kDeckAGrid).text, "97.2");  // %.1f of 97.25 rounds to even
    // A minor key lies twelve items after the major key of the same note: 12 + 9 = 21, A minor.
    EXPECT_EQ(host.control(kDeckASourceKey).selection, 21);
    EXPECT_EQ(host.control(kDrumBpm).text, "88.0");
}

TEST_F(AttachedEditor, RefreshLeavesTheControlTheUserIsInAlone) {
    host.setFocus(WidgetRef::control(kTargetBpm));
    host.setText(kTargetBpm, "13");
    // The list does not have the focus here. Being open is enough to keep the refresh from
    // changing its selection.
    host.controls.at(kEffectList).listOpen = true;
    model.state.params[kParamTargetTempo] = 0.0f;
    model.state.params[kParamEffectMode] = 1.0f;
    model.state.decks[1].bpm = 140.0;
    // Drops the selections recorded so far, so that the check at the end of this step sees those
    // of the next refresh alone.
    host.selectionsSet.clear();
    host.tick(WidgetRef::surface(), 1);
    EXPECT_EQ(host.control(kTargetBpm).text, "13");
    EXPECT_EQ(host.control(kEffectList).selection, 0);
    // The hold applies to the single field in use; a tempo field without the focus is updated in
    // the same refresh.
    EXPECT_EQ(host.control(kDeckBGrid).text, "140.0");
    // Unchanged lists are not set again, so nothing reaches them that the user did not do.
    EXPECT_TRUE(host.selectionsSet.empty());

    host.controls.at(kEffectList).listOpen = false;
    host.setFocus(WidgetRef::surface());
    // The values held back are not lost. The next refresh after the list closes and the focus
    // moves on catches up with the model: 40.0 for a tempo parameter of 0 and item 31 for an
    // effect parameter of 1.
    host.tick(WidgetRef::surface(), 1);
    EXPECT_EQ(host.control(kTargetBpm).text, "40.0");
    EXPECT_EQ(host.control(kEffectList).selection, 31);
}

// ---- Keyboard -----------------------------------------------------------------------------------

TEST_F(AttachedEditor, TabWalksEveryControlAndKnobInCreationOrderAndShiftTabBack) {
    // Tab passes over disabled controls, so all 65 widgets are stops only when every button is
    // enabled.
    enableEveryButton();
    const std::vector<WidgetRef> order = host.childOrder;
    ASSERT_EQ(order.size(), 65u);
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_TRUE(host.pressKey(Key::Tab));
        EXPECT_EQ(host.focused, order[i]) << "Tab " << i + 1;
    }
    EXPECT_TRUE(host.pressKey(Key::Tab));
    EXPECT_EQ(host.focused, order.front());  // wraps around
    EXPECT_TRUE(host.pressKey(Key::Tab, true));
    EXPECT_EQ(host.focused, order.back());
    // The last widget has just been checked, so the walk starts one before it. The index is
    // unsigned: testing before the decrement makes it run from 63 down to 0 and end there instead
    // of wrapping round.
    for (std::size_t i = order.size() - 1; i-- > 0;) {
        EXPECT_TRUE(host.pressKey(Key::Tab, true));
        EXPECT_EQ(host.focused, order[i]);
    }
}

TEST_F(AttachedEditor, TabFromSnapGoesThroughTheMasterKnobAndPassesDisabledControls) {
    enableEveryButton();
    host.setFocus(WidgetRef::control(kSnap));
    host.pressKey(Key::Tab);
    // Number 8 is MASTER, created between SNAP and CHOP + SCREW. A Tab order built from control
    // identifiers alone would miss it.
    EXPECT_EQ(host.focused, WidgetRef::knob(8));
    host.pressKey(Key::Tab);
    EXPECT_EQ(host.focused, WidgetRef::control(kChop));

    host.setEnabled(108, false);  // LOAD DEMO
    host.pressKey(Key::Tab);
    EXPECT_EQ(host.focused, WidgetRef::control(kStopAll));
    // Disabled controls are passed over backwards as well, so Shift+Tab also skips 108.
    host.pressKey(Key::Tab, true);
    EXPECT_EQ(host.focused, WidgetRef::control(kChop));

    // From the editor surface itself: the first tab stop, or with Shift the last.
    host.setFocus(WidgetRef::surface());
    host.pressKey(Key::Tab, true);
    EXPECT_EQ(host.focused, WidgetRef::control(kSaveTake));
}

TEST_F(AttachedEditor, EscapeInATempoFieldRestoresTheEngineValueAndLeavesTheField) {
    host.setFocus(WidgetRef::control(kTargetBpm));
    host.setText(kTargetBpm, "999");
    EXPECT_TRUE(host.pressKey(Key::Escape));
    EXPECT_EQ(host.control(kTargetBpm).text, "120.0");
    EXPECT_EQ(host.focused, WidgetRef::surface());

    // No tick lies between this change and Escape, so the 93.0 expected below shows that Escape
    // brings in the engine's current value and not the one the last refresh displayed.
    model.state.decks[1].bpm = 93.0;
    host.setFocus(WidgetRef::control(kDeckBGrid));
    host.setText(kDeckBGrid, "50");
    EXPECT_TRUE(host.pressKey(Key::Escape));
    EXPECT_EQ(host.control(kDeckBGrid).text, "93.0");

    // The drum field keeps what was typed; its focus loss commits it.
    host.setFocus(WidgetRef::control(kDrumBpm));
    EXPECT_TRUE(host.pressKey(Key::Escape));
    EXPECT_EQ(host.focused, WidgetRef::surface());
}

TEST_F(AttachedEditor, EnterOnAButtonActivatesItAndOtherKeysStayNative) {
    host.setFocus(WidgetRef::control(kStopAll));
    const int snapshots = model.snapshots;
    EXPECT_TRUE(host.pressKey(Key::Enter));
    EXPECT_GT(model.snapshots, snapshots);  // every action ends with a refresh
    // False means that the editor did not take the key, which leaves it to the native control. The
    // same holds for Left in a text field, where it moves the caret.
    EXPECT_FALSE(host.pressKey(Key::Other));
    host.setFocus(WidgetRef::control(kTargetBpm));
    EXPECT_FALSE(host.pressKey(Key::Left));
}

// ---- Text functions -------------------------------------------------------------------------------

TEST(EditorText, WideReplacesMalformedUtf8) {
    struct Case {
        std::string in, out;
    };
    // Expected once for each byte that cannot be used, not once for each broken sequence: the two
    // bytes of the overlong form give two and the four bytes above the Unicode range give four.
    // Valid text around a bad byte is kept.
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"", ""},
        {"Ready \xE2\x80\x94 both decks", "Ready \xE2\x80\x94 both decks"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
        {"a\xFFz", "a" + r + "z"},
        {"\xC3", r},                      // cut short
        {"\xC0\xAF", r + r},              // overlong
        {"\xED\xA0\x80", r + r + r},      // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
    };
    for (const Case& c : cases) EXPECT_EQ(wide(c.in), c.out);
    EXPECT_EQ(utf8(""), "");
}

TEST(EditorText, FixedHasOneDecimalAndAFullStop) {
    EXPECT_EQ(fixed(120.0), "120.0");
    // The way a tempo takes through its parameter and back. 80 / 180 has no exact float value, so
    // the result can miss 120 slightly, and rounding to one decimal hides that.
    EXPECT_EQ(fixed(40.0 + 180.0 * ((120.0f - 40.0f) / 180.0f)), "120.0");
    // Rounding to zero keeps the sign of a negative value.
    EXPECT_EQ(fixed(-0.04), "-0.0");
    EXPECT_EQ(fixed(219.96), "220.0");
}

}  // namespace
}  // namespace qrv
