// An editor attached to a fake host on a fake engine interface, and the identifiers its controls
// get on the first attach (from 101 in creation order).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/editor/NativeEditor.h"
#include "tests/support/FakeEditorHost.h"
#include "tests/support/FakeUiModel.h"
#include "tests/support/NativeEditorTestPeer.h"

namespace qrv::test {

namespace ids {
// Header row.
constexpr int kTargetBpm = 101, kKeyList = 102, kModeList = 103, kBarsList = 104, kHost = 105, kSnap = 106,
              kChop = 107, kLoadDemo = 108, kStopAll = 109;
// Deck A (deck B: the same plus kDeckStride).
constexpr int kDeckStride = 12;
constexpr int kUrl = 110, kImport = 111, kLoadFile = 112, kGridBpm = 113, kSourceKey = 114, kStemList = 115,
              kSeparate = 116, kRandomize = 117, kFirstPad = 118;
// Performance section.
constexpr int kEffectList = 134, kBuildLengthList = 135, kFirstBuild = 136, kBass = 140, kMelody = 141, kChords = 142;
// Drums and take row.
constexpr int kDrumUrl = 143, kDrumImport = 144, kDrumFile = 145, kDrumBpm = 146, kDrumLoop = 147,
              kTakeLengthList = 148, kQuantize = 149, kRecord = 150, kSaveTake = 151;

constexpr int deck(int deckAControl, int deckIndex) { return deckAControl + kDeckStride * deckIndex; }
}  // namespace ids

// Knob indexes.
constexpr int kTimeWarpKnob = 0, kGlitchKnob = 1, kMasterKnob = 8, kFxMixKnob = 9, kDrumsKnob = 13;

class AttachedEditorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(editor.attach(&host)); }

    NativeEditorTestPeer::Impl& impl() { return NativeEditorTestPeer::impl(editor); }

    // One refresh tick of the editor's timer.
    void tick() { host.tick(WidgetRef::surface(), 1); }

    // Both decks loaded and idle with four usable cues of a 100 s source.
    void loadDecks() {
        for (int d = 0; d < 2; ++d) {
            DeckView& deck = model.state.decks[d];
            deck.loaded = true;
            deck.duration = 100.0;
            for (int c = 0; c < 4; ++c) {
                deck.cues[c].start = 10.0 + 20.0 * c;
                deck.cues[c].score = 1.0;
            }
        }
        model.state.decks[2].loaded = true;
        tick();
    }

    // The engine calls since the last call of this, and forgets them.
    std::vector<std::string> takeCalls() {
        std::vector<std::string> calls;
        calls.swap(model.calls);
        return calls;
    }

    FakeUiModel model;
    FakeEditorHost host;
    NativeEditor editor{model};
};

}  // namespace qrv::test
