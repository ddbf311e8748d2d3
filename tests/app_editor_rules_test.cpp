// The editor's text functions and how its refresh follows the engine: which buttons are enabled
// in which state, the record button's caption, the link fields filled once per attach, and list
// changes that never reach the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/editor/EditorText.h"
#include "tests/support/EditorTesting.h"

namespace qrv::test {
namespace {

using namespace ids;

// ---- Text functions -------------------------------------------------------------------------------

TEST(EditorTempoText, ParsesClassicNumbersWithWhitespaceAroundThem) {
    struct Case {
        std::string text;
        std::optional<double> value;
    };
    // Accepted text is an optional single sign, then a decimal number that may lack digits on one
    // side of the point and may carry an exponent, so "2.5E1" gives 25. Empty text, trailing
    // characters, a comma, words such as "inf", hex, and a value too large for a double like
    // "1e999" give no value at all.
    const Case cases[] = {
        {"120", 120.0},   {"97.25", 97.25}, {" \t 88.5\r\n", 88.5}, {"+60", 60.0}, {"-5", -5.0},
        {".5", 0.5},      {"5.", 5.0},      {"1e2", 100.0},         {"2.5E1", 25.0},
        {"", std::nullopt},      {"   ", std::nullopt},  {"12a", std::nullopt},   {"9,5", std::nullopt},
        {"1 2", std::nullopt},   {"--5", std::nullopt},  {"+-5", std::nullopt},   {"inf", std::nullopt},
        {"nan", std::nullopt},   {"1e999", std::nullopt}, {"0x10", std::nullopt}, {"BPM", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseTempo(c.text), c.value) << "'" << c.text << "'";
}

TEST(EditorTempoText, FixedIsOneDecimalWhateverTheValue) {
    EXPECT_EQ(fixed(40.0), "40.0");
    // Rounding may carry into the whole part: 219.95000000001 lies just above the halfway point
    // and becomes 220.0, with the decimal kept.
    EXPECT_EQ(fixed(219.95000000001), "220.0");
    EXPECT_EQ(fixed(1234567.89), "1234567.9");  // no digit grouping
}

TEST(EditorTempoText, LinksLoseOnlySpacesTabsAndLineBreaksAtTheirEnds) {
    EXPECT_EQ(trimLink(" \t\r\nhttps://a.b/c d\n"), "https://a.b/c d");
    EXPECT_EQ(trimLink(" \r\n\t "), "");
    // Vertical tab and form feed stay, so trimming by isspace would fail here.
    EXPECT_EQ(trimLink("\vx\f"), "\vx\f");
}

// ---- Enable rules -----------------------------------------------------------------------------------

const std::vector<int>& allButtons() {
    // Built once, on first use. The total is 5 general buttons, 8 for each of two decks, 4 builds
    // and 9 others, which makes 34.
    static const std::vector<int> buttons = [] {
        std::vector<int> b = {kHost, kSnap, kChop, kLoadDemo, kStopAll};
        for (int d = 0; d < 2; ++d) {
            for (const int id : {kImport, kLoadFile, kSeparate, kRandomize, kFirstPad, kFirstPad + 1, kFirstPad + 2,
                                 kFirstPad + 3}) {
                b.push_back(deck(id, d));
            }
        }
        for (int i = 0; i < 4; ++i) b.push_back(kFirstBuild + i);
        for (const int id : {kBass, kMelody, kChords, kDrumImport, kDrumFile, kDrumLoop, kQuantize, kRecord, kSaveTake}) {
            b.push_back(id);
        }
        return b;
    }();
    return buttons;
}

// Scores fill the cues from index 0, and cues beyond the list keep the score they had. The list
// must not be longer than the deck's cue array, since the index is not checked.
void loadDeck(DeckView& deck, std::initializer_list<double> scores) {
    deck.loaded = true;
    int i = 0;
    for (const double score : scores) deck.cues[i++].score = score;
}

class EditorRefresh : public AttachedEditorTest {
protected:
    // Only ids from allButtons() are examined, so a button left out of that list is not covered by
    // the enable cases.
    std::set<int> disabledButtons() const {
        std::set<int> disabled;
        for (const int id : allButtons()) {
            if (!host.isEnabled(id)) disabled.insert(id);
        }
        return disabled;
    }
    // Reads the label the editor itself holds, separately from the text the host was given.
    // "(none)" matches no expected caption, so a missing record control fails the test.
    std::string recordCaption() {
        for (const auto& control : impl().controls) {
            if (control->id == kRecord) return control->label;
        }
        return "(none)";
    }
};

TEST_F(EditorRefresh, ButtonsAreEnabledByTheEnginesState) {
    ASSERT_EQ(allButtons().size(), 34u);
    // Literal ids pin the numbering as well: the second deck's pads sit 12 above the first's.
    const std::set<int> padsA = {118, 119, 120, 121}, padsB = {130, 131, 132, 133};
    const std::set<int> deckTools = {kSeparate, kRandomize, deck(kSeparate, 1), deck(kRandomize, 1)};
    const std::set<int> midi = {kBass, kMelody, kChords};
    const auto join = [](std::initializer_list<std::set<int>> sets) {
        std::set<int> all;
        for (const auto& s : sets) all.insert(s.begin(), s.end());
        return all;
    };
    struct Case {
        const char* state;
        void (*set)(UiSnapshot&);
        std::set<int> disabled;
        const char* record;
    };
    // Each row lists the complete disabled set. In the second row the scores 0.7, 0.0, 0.2 and 0.9
    // disable only pad 119, so a low score is still playable and zero is not; one loaded deck is
    // enough to enable bass, melody and chords.
    const Case cases[] = {
        {"no track", [](UiSnapshot&) {}, join({padsA, padsB, deckTools, midi, {kDrumLoop, kSaveTake}}), "REC"},
        {"deck A loaded, cue 1 unusable",
         [](UiSnapshot& s) { loadDeck(s.decks[0], {0.7, 0.0, 0.2, 0.9}); },
         join({{119}, padsB, {deck(kSeparate, 1), deck(kRandomize, 1)}, {kDrumLoop, kSaveTake}}), "REC"},
        {"deck A loading",
         [](UiSnapshot& s) { s.decks[0].busy = true; },
         join({padsA, padsB, deckTools, midi, {kImport, kLoadFile, kDrumLoop, kSaveTake}}), "REC"},
        {"deck B loaded but busy",
         [](UiSnapshot& s) {
             // Being busy blocks this deck's pads, tools and loading, but bass, melody and chords
             // stay enabled because the deck is still loaded.
             loadDeck(s.decks[1], {1, 1, 1, 1});
             s.decks[1].busy = true;
         },
         join({padsA, padsB, deckTools, {deck(kImport, 1), deck(kLoadFile, 1), kDrumLoop, kSaveTake}}), "REC"},
        {"both loaded, stems ready, worker busy",
         [](UiSnapshot& s) {
             // A busy worker disables bass, melody and chords, while pads, separate and randomize
             // remain enabled.
             loadDeck(s.decks[0], {1, 1, 1, 1});
             loadDeck(s.decks[1], {1, 1, 1, 1});
             s.decks[0].stemsReady = s.decks[1].stemsReady = true;
             s.workerBusy = true;
         },
         join({midi, {kDrumLoop, kSaveTake}}), "REC"},
        {"drums loaded",
         [](UiSnapshot& s) { s.decks[2].loaded = true; },
         join({padsA, padsB, deckTools, midi, {kSaveTake}}), "REC"},
        {"drums loading",
         [](UiSnapshot& s) {
             // The drum loop needs a loaded deck that is not busy; loaded alone is not enough
             // here.
             s.decks[2].loaded = true;
             s.decks[2].busy = true;
         },
         join({padsA, padsB, deckTools, midi, {kDrumImport, kDrumFile, kDrumLoop, kSaveTake}}), "REC"},
        {"take armed or recording", [](UiSnapshot& s) { s.takeArmed = true; },
         join({padsA, padsB, deckTools, midi, {kDrumLoop, kSaveTake}}), "CANCEL"},
        {"take ready", [](UiSnapshot& s) { s.takeReady = true; }, join({padsA, padsB, deckTools, midi, {kDrumLoop}}), "REC"},
        {"take exporting", [](UiSnapshot& s) { s.takeExporting = true; },
         join({padsA, padsB, deckTools, midi, {kDrumLoop, kRecord, kSaveTake}}), "REC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // Start every row from a fresh default state, or flags set by earlier rows would leak into
        // this one. Only the state is replaced, so the calls recorded across all rows remain for
        // the final check.
        model.state = FakeUiModel().state;
        c.set(model.state);
        tick();
        // Comparing whole sets catches a button wrongly left enabled as well as one wrongly
        // disabled.
        EXPECT_EQ(disabledButtons(), c.disabled);
        EXPECT_EQ(recordCaption(), c.record);
        EXPECT_EQ(host.text(kRecord), c.record);  // what the window system knows it by
    }
    EXPECT_TRUE(model.calls.empty());
}

TEST_F(EditorRefresh, ChangesMadeByTheRefreshNeverReachTheEngine) {
    auto& p = model.state.params;
    p[kParamTargetKey] = 1.0f;
    p[kParamTargetMode] = 1.0f;
    p[kParamLoopLength] = 0.0f;
    p[kParamEffectMode] = 0.3f;
    p[kParamBuildLength] = 1.0f;
    p[kParamTakeLength] = 1.0f;
    p[kParamDeckAStem] = 1.0f;
    model.state.decks[1].key = 7;
    model.state.decks[1].minor = true;
    // Drop the selections recorded before this point so that the count below covers this refresh
    // alone.
    host.selectionsSet.clear();
    tick();
    // Seven parameters plus the second deck's source key.
    EXPECT_EQ(host.selectionsSet.size(), 8u);
    // Minor keys follow the twelve major ones, so the item is 12 + 7 = 19.
    EXPECT_EQ(host.selection(deck(kSourceKey, 1)), 19);  // G minor
    EXPECT_TRUE(model.calls.empty());

    // A source key list the user has open keeps its item until it closes.
    model.state.decks[1].key = 2;
    host.controls.at(deck(kSourceKey, 1)).listOpen = true;
    tick();
    EXPECT_EQ(host.selection(deck(kSourceKey, 1)), 19);
    host.controls.at(deck(kSourceKey, 1)).listOpen = false;
    // The key that changed while the list was open is not lost: the next refresh after closing
    // selects 12 + 2 = 14.
    tick();
    EXPECT_EQ(host.selection(deck(kSourceKey, 1)), 14);  // D minor
}

TEST_F(EditorRefresh, TheLinkFieldsAreFilledFromTheSourcesOncePerAttach) {
    model.state.decks[0].source = "https://example.com/a";
    // A lone 0xFF byte is not valid UTF-8, so the field is expected to show U+FFFD, encoded as EF
    // BF BD, in its place.
    model.state.decks[2].source = "https://example.com/drums\xFF";
    tick();  // the attach had its one chance already
    EXPECT_EQ(host.text(kUrl), "");

    editor.detach();
    ASSERT_TRUE(editor.attach(&host));
    // The second attach numbers its controls on from the first.
    const int shift = 51;
    EXPECT_EQ(host.text(kUrl + shift), "https://example.com/a");
    EXPECT_EQ(host.text(deck(kUrl, 1) + shift), "");
    EXPECT_EQ(host.text(kDrumUrl + shift), "https://example.com/drums\xEF\xBF\xBD");

    // Emptying a filled field must last, and a source that arrives after the attach must not fill
    // its field either.
    host.setText(kUrl + shift, "");
    model.state.decks[1].source = "https://example.com/b";
    host.tick(WidgetRef::surface(), 1);
    EXPECT_EQ(host.text(kUrl + shift), "");
    EXPECT_EQ(host.text(deck(kUrl, 1) + shift), "");
}

TEST_F(EditorRefresh, KnobsShowTheEnginesValueHeldToTheirRange) {
    EXPECT_FLOAT_EQ(impl().knobs[kMasterKnob].value, 0.65f);
    // Finite values clamp to 0..1, so 1.5 shows as 1 and -2 as 0. NaN and infinity both show as 0;
    // a plain clamp would turn infinity into 1.
    const float values[] = {0.25f, 1.5f, -2.0f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity()};
    const float shown[] = {0.25f, 1.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 5; ++i) {
        model.state.params[kParamDrumLevel] = values[i];
        tick();
        EXPECT_FLOAT_EQ(impl().knobs[kDrumsKnob].value, shown[i]) << values[i];
    }
}

}  // namespace
}  // namespace qrv::test
