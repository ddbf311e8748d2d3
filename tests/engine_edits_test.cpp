// Rerolls, cue moves, grid corrections and the drum tempo, as the engine's jobs apply them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "analysis/Analysis.h"
#include "engine/Engine.h"
#include "engine/SourceRules.h"
#include "tests/support/EngineJobsTesting.h"
#include "tests/support/SourcesTestPeer.h"
#include "tests/support/TestAudio.h"

namespace qrv {
namespace {

using Peer = SourcesTestPeer;

constexpr double kRate = 8000.0;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

class EngineEdits : public ::testing::Test {
protected:
    void SetUp() override { test::useFastLoops(engine); }

    // An analysed 120 BPM track put into a deck, its cues chosen for the current 1-bar loops.
    std::shared_ptr<Peer::Track> put(int deck, double seconds) {
        // The tempo is set to exactly 120 before the cues are chosen, so the expected numbers
        // don't hang on what the analysis detects. The engine holds this same object, and the
        // tests read its edits through the returned pointer.
        auto track = std::make_shared<Peer::Track>();
        track->audio = test::clickTrack(kRate, 120.0, seconds);
        track->analysis = analyze(track->audio, {}, {});
        track->analysis.bpm = 120.0;
        track->analysis.cues = chooseCues(track->analysis, seconds, 1, false, 1u, true);
        track->cueBars = 1;
        Peer::putTrack(engine, deck, track);
        return track;
    }
    // Edits are applied by jobs on the engine's side, so tests wait here before they read the
    // track, the cues or the published set.
    bool ready() { return engine.waitUntilReady(120000); }

    Engine engine;
};

TEST_F(EngineEdits, BadArgumentsAndEmptyDecksChangeNothing) {
    // An edit that goes through advances the generation, so an equal number at the end shows that
    // none of the calls below did.
    const std::uint64_t generation = Peer::generation(engine);
    engine.randomize(2);
    engine.randomize(-1);
    engine.moveCue(0, 4, 1.0, false);
    engine.moveCue(1, -1, 1.0, false);
    engine.moveCue(0, 0, kNaN, false);
    engine.moveCue(0, 0, kInf, true);
    engine.moveCue(2, 0, 1.0, false);
    engine.setSourceGrid(0, kInf, 0.0, 0, false);
    engine.setSourceGrid(1, 120.0, kNaN, 0, false);
    engine.setSourceGrid(2, 120.0, 0.0, 0, false);
    engine.setDrumBpm(kNaN);
    // Valid edits of decks without a track end silently.
    engine.randomize(0);
    engine.moveCue(0, 0, 1.0, false);
    engine.setSourceGrid(1, 100.0, 0.5, 3, true);
    engine.setDrumBpm(100.0);
    ASSERT_TRUE(ready());
    EXPECT_EQ(Peer::generation(engine), generation);
    // This is a new engine's seed; a single reroll that took effect would have left 6732.
    EXPECT_EQ(Peer::seed(engine), 6731u);
    const UiSnapshot s = engine.snapshot();
    EXPECT_EQ(s.decks[1].bpm, 120.0);
    EXPECT_EQ(s.decks[2].bpm, 120.0);
}

TEST_F(EngineEdits, RerollChoosesSeededCuesAndShowsItUntilTheLoopsAreReady) {
    const std::shared_ptr<Peer::Track> track = put(0, 12.0);
    // A copy, because the reroll writes its cues into the same track object and the expected cues
    // must come from the state before it.
    const AnalysisResult before = track->analysis;
    test::TextRecorder texts(engine);
    engine.randomize(0);
    ASSERT_TRUE(ready());
    EXPECT_EQ(Peer::seed(engine), 6732u);
    // The choice depends only on its arguments, so the same call with the raised seed must give
    // the engine's cues exactly.
    const std::array<Cue, 4> expected = chooseCues(before, 12.0, 1, false, 6732u, false);
    const DeckView deck = engine.snapshot().decks[0];
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(track->analysis.cues[j].start, expected[j].start);
        EXPECT_EQ(deck.cues[j].label, expected[j].label);
    }
    // The whole list is compared, so a missing, repeated or extra text fails too.
    EXPECT_EQ(texts.texts(0), (std::vector<std::string>{"Preparing new loop selection...", "Loops ready"}));
    for (const test::TextEntry& e : texts.entriesOf(0)) EXPECT_FALSE(e.busy);
}

TEST_F(EngineEdits, CueMovesSnapToBarsAndKeepTheLoopInsideTheSource) {
    const std::shared_ptr<Peer::Track> track = put(0, 12.0);
    // With 2 s bars this puts the bar lines at 0.25, 2.25, 4.25 and so on. A grid correction also
    // raises the seed, so the seed is read only after it has finished.
    engine.setSourceGrid(0, 120.0, 0.25, 0, false);
    ASSERT_TRUE(ready());
    const std::uint32_t seed = Peer::seed(engine);

    struct Move {
        int slot;
        double seconds;
        bool snap;
        double start;
        const char* label;
    };
    // For the second move, (3.2 - 0.25) / 2 = 1.475 rounds down to 1 bar, which is 2.25 s. The
    // third is held at the start of the source.
    const Move moves[] = {
        {0, 3.3, true, 4.25, "Manual / bar snap"},  // (3.3 - 0.25) / 2 = 1.525 rounds to 2 bars
        {1, 3.2, true, 2.25, "Manual / bar snap"},
        {2, -5.0, false, 0.0, "Manual / free"},
        {3, 100.0, false, 10.0, "Manual / free"},  // the 2 s loop ends exactly at the end
    };
    // All four moves are queued without waiting in between, so each must keep the ones before it.
    for (const Move& m : moves) engine.moveCue(0, m.slot, m.seconds, m.snap);
    ASSERT_TRUE(ready());
    EXPECT_EQ(Peer::seed(engine), seed);
    const DeckView deck = engine.snapshot().decks[0];
    const Engine::RenderSet* set = Peer::current(engine);
    for (const Move& m : moves) {
        SCOPED_TRACE(m.slot);
        EXPECT_NEAR(track->analysis.cues[m.slot].start, m.start, 1e-12);
        EXPECT_EQ(track->analysis.cues[m.slot].score, 1.0);
        EXPECT_EQ(deck.cues[m.slot].label, m.label);
        EXPECT_EQ(deck.cues[m.slot].start, track->analysis.cues[m.slot].start);
        EXPECT_EQ(set->loops[0][m.slot].frames(), 16000u);  // one bar at 120 BPM and 8 kHz
    }
}

TEST_F(EngineEdits, OnlyLoopsThatFitTheSourceAreRendered) {
    const std::shared_ptr<Peer::Track> track = put(0, 12.0);
    // A one-bar loop of this source lasts 2 s. From 10.0 it ends exactly at 12 s and fits, from
    // 10.001 it runs 1 ms over, and a score of zero rules a cue out even where its loop would fit.
    track->analysis.cues = {Cue{10.0, 1.0, "end"}, Cue{10.001, 1.0, "beyond"}, Cue{2.0, 0.0, "unusable"},
                            Cue{2.0, 0.5, "usable"}};
    // The tempo change brings on the rebuild that reads the cues set by hand above.
    engine.setParameter(kParamTargetTempo, test::tempoParameter(100.0));
    ASSERT_TRUE(ready());
    const Engine::RenderSet* set = Peer::current(engine);
    EXPECT_GT(set->loops[0][0].frames(), 0u);
    EXPECT_EQ(set->loops[0][1].frames(), 0u);
    EXPECT_EQ(set->loops[0][2].frames(), 0u);
    EXPECT_GT(set->loops[0][3].frames(), 0u);
    // What callers are told of the published set, and nothing for pads that do not exist.
    for (int d = 0; d < 2; ++d)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(engine.hasLoop(d, j), set->loops[d][j].frames() > 0) << d << " " << j;
    EXPECT_FALSE(engine.hasLoop(-1, 0));
    EXPECT_FALSE(engine.hasLoop(2, 0));
    EXPECT_FALSE(engine.hasLoop(0, 4));
}

TEST_F(EngineEdits, CueMoveOnASourceShorterThanOneLoopChangesNothing) {
    put(0, 6.0);
    engine.setParameter(kParamLoopLength, 0.67f);  // 4 bars: 8 s
    ASSERT_TRUE(ready());
    // Read after the loop length has taken effect, so that only the cue move could still advance
    // it.
    const std::uint64_t generation = Peer::generation(engine);
    const std::array<Cue, 4> cues = engine.snapshot().decks[0].cues;
    // Deck, slot and time are all valid here; the move is dropped because no 8 s loop fits into 6
    // s of audio.
    engine.moveCue(0, 0, 1.0, false);
    ASSERT_TRUE(ready());
    EXPECT_EQ(Peer::generation(engine), generation);
    EXPECT_EQ(engine.snapshot().decks[0].cues[0].start, cues[0].start);
}

TEST_F(EngineEdits, GridCorrectionClampsRebuildsTheBarsAndChoosesCuesAgain) {
    const std::shared_ptr<Peer::Track> track = put(0, 12.0);
    track->analysis.tempoConfidence = 0.2;
    const std::string summary = track->analysis.summary;
    // Each value is out of range and is brought back in: 300 BPM is held at 220, the offset of -1
    // at 0, and key -1 wraps round to 11.
    engine.setSourceGrid(0, 300.0, -1.0, -1, true);
    ASSERT_TRUE(ready());
    EXPECT_EQ(Peer::seed(engine), 6732u);

    const AnalysisResult& a = track->analysis;
    const DeckView deck = engine.snapshot().decks[0];
    EXPECT_EQ(deck.bpm, 220.0);
    EXPECT_EQ(deck.gridOffset, 0.0);
    EXPECT_EQ(deck.key, 11);
    EXPECT_TRUE(deck.minor);
    EXPECT_EQ(deck.tempoConfidence, 1.0);
    EXPECT_EQ(deck.keyConfidence, 1.0);
    EXPECT_EQ(a.summary, summary);
    ASSERT_FALSE(a.downbeats.empty());
    // The bars are laid out anew from offset 0, so the second downbeat comes one bar later, after
    // 240 / 220 or about 1.09 s.
    EXPECT_DOUBLE_EQ(a.downbeats[1], 240.0 / 220.0);
    EXPECT_EQ(a.sections.front().label, "Manual grid");
    // The expected cues come from the corrected analysis, so this also shows that the engine chose
    // them after rebuilding the bars.
    const std::array<Cue, 4> expected = chooseCues(a, 12.0, 1, false, 6732u, true);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(deck.cues[j].start, expected[j].start);
    // The corrected grid is trusted, so the low-confidence text is gone.
    EXPECT_EQ(deck.status, "Loops ready");
}

}  // namespace
}  // namespace qrv
