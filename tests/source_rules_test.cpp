// The arithmetic behind loading, cue and grid edits and the loop rebuild.
#include <gtest/gtest.h>

#include "engine/SourceRules.h"
#include "tests/support/TestAudio.h"

namespace qrv {
namespace {

TEST(SourceRules, ParameterChoicesRoundHalvesUpAndStayInRange) {
    EXPECT_EQ(loopBarsFor(0.0f), 1);
    EXPECT_EQ(loopBarsFor(0.33f), 2);
    EXPECT_EQ(loopBarsFor(0.5f), 4);  // 1.5 rounds away from zero
    EXPECT_EQ(loopBarsFor(1.0f), 8);
    EXPECT_EQ(parameterChoice(1.0f, 11), 11);
    EXPECT_EQ(parameterChoice(5.0f / 11.0f, 11), 5);
    EXPECT_EQ(parameterChoice(2.0f, 3), 3);
}

TEST(SourceRules, StatusTextsShowTheRoundedTempoAndTheKey) {
    EXPECT_EQ(keyText(0, false), "C major");
    EXPECT_EQ(keyText(11, true), "B minor");
    EXPECT_EQ(tempoText(127.6), "128");
    EXPECT_EQ(tempoText(120.5), "121");
    EXPECT_EQ(tempoText(120.0), "120");
}

TEST(SourceRules, TitleIsTheLastPathComponentWhicheverSeparator) {
    EXPECT_EQ(fileTitle("/music/set/intro.flac"), "intro.flac");
    EXPECT_EQ(fileTitle("C:\\music\\set\\intro.flac"), "intro.flac");
    EXPECT_EQ(fileTitle("intro.flac"), "intro.flac");
}

TEST(SourceRules, DurationIsZeroWithoutAUsableRate) {
    EXPECT_DOUBLE_EQ(durationOf(test::silence(48000.0, 24000)), 0.5);
    EXPECT_EQ(durationOf(test::silence(0.0, 24000)), 0.0);
    EXPECT_EQ(durationOf(test::silence(-1.0, 24000)), 0.0);
}

TEST(SourceRules, ALoopFitsWhenItEndsAtTheSourcesEnd) {
    // 2 bars at 120 BPM are 4 s.
    EXPECT_TRUE(loopFits(6.0, 2, 120.0, 10.0, 48000.0));
    EXPECT_FALSE(loopFits(6.001, 2, 120.0, 10.0, 48000.0));
    EXPECT_TRUE(loopFits(0.0, 2, 120.0, 4.0 - 0.5 / 48000.0, 48000.0));  // within one frame
}

TEST(SourceRules, DrumLoopTakesTheLongestRunOfBarsAfterTheDownbeat) {
    struct Case {
        double tempo, downbeat, duration;
        double start;
        int bars;
    };
    const Case cases[] = {
        {120.0, 0.5, 5.0, 0.5, 2},      // room 4.51 s holds 2 bars of 2 s
        {120.0, 0.0, 32.0, 0.0, 16},    // exactly 16 bars
        {120.0, 0.0, 31.99, 0.0, 16},   // within the slack
        {120.0, 0.0, 31.98, 0.0, 8},
        {120.0, 2.5, 4.0, 0.0, 2},      // less than a bar after the downbeat: from the beginning
        {120.0, 0.3, 2.2, 0.0, 1},
        {120.0, 0.0, 1.5, 0.0, 0},      // not even one bar
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration);
        const DrumLoopPlan plan = planDrumLoop(c.tempo, c.downbeat, c.duration, c.duration);
        EXPECT_DOUBLE_EQ(plan.start, c.start);
        EXPECT_EQ(plan.bars, c.bars);
    }
}

TEST(SourceRules, DrumLoopIsRepeatedToSixteenBars) {
    StereoBuffer loop = test::silence(24000.0, 3);
    loop.channels[0] = {1.0f, 2.0f, 3.0f};
    loop.channels[1] = {4.0f, 5.0f, 6.0f};
    const StereoBuffer drums = repeatToSixteenBars(loop, 2);
    EXPECT_EQ(drums.sampleRate, 24000.0);
    ASSERT_EQ(drums.frames(), 24u);
    EXPECT_EQ(drums.channels[0][3], 1.0f);
    EXPECT_EQ(drums.channels[1][23], 6.0f);
    EXPECT_EQ(repeatToSixteenBars(loop, 16).frames(), 3u);
}

TEST(SourceRules, ManualCueStarts) {
    // 120 BPM: bars of 2 s; grid offset 0.25 s; a 20 s source with 4-bar loops (8 s).
    struct Case {
        double seconds;
        bool snap;
        double start;
    };
    const Case cases[] = {
        {3.3, true, 4.25},  // (3.3 - 0.25) / 2 = 1.525 rounds to 2
        {3.2, true, 2.25},
        {3.3, false, 3.3},
        {-5.0, false, 0.0},
        {-5.0, true, 0.0},
        {50.0, false, 12.0},  // the loop ends exactly at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const std::optional<double> start = manualCueStart(c.seconds, c.snap, 0.25, 120.0, 20.0, 4);
        ASSERT_TRUE(start);
        EXPECT_NEAR(*start, c.start, 1e-12);
    }
    EXPECT_FALSE(manualCueStart(1.0, false, 0.0, 120.0, 6.0, 4));  // a 6 s source holds no 8 s loop
}

TEST(SourceRules, GridCorrectionClampsAndRebuildsTheBars) {
    AnalysisResult analysis;
    analysis.summary = "kept";
    analysis.downbeats = {0.1, 0.2};
    correctGrid(analysis, 5.0, 300.0, -1.0, -1, true);
    EXPECT_EQ(analysis.bpm, 220.0);
    EXPECT_EQ(analysis.gridOffset, 0.0);
    EXPECT_EQ(analysis.key, 11);
    EXPECT_TRUE(analysis.minor);
    EXPECT_EQ(analysis.tempoConfidence, 1.0);
    EXPECT_EQ(analysis.keyConfidence, 1.0);
    EXPECT_EQ(analysis.summary, "kept");
    const double bar = 240.0 / 220.0;
    ASSERT_EQ(analysis.downbeats.size(), 5u);  // 0, 1.09, 2.18, 3.27, 4.36
    ASSERT_EQ(analysis.sections.size(), 5u);
    EXPECT_DOUBLE_EQ(analysis.downbeats[4], 4.0 * bar);
    EXPECT_EQ(analysis.sections[2].label, "Manual grid");
    EXPECT_EQ(analysis.sections[2].score, 0.5);

    correctGrid(analysis, 5.0, 20.0, 9.0, 14, false);
    EXPECT_EQ(analysis.bpm, 40.0);
    EXPECT_EQ(analysis.gridOffset, 5.0);  // beyond the end: the duration, so no bars
    EXPECT_EQ(analysis.key, 2);
    EXPECT_TRUE(analysis.downbeats.empty());

    correctGrid(analysis, 0.0, 120.0, 0.0, 0, false);
    EXPECT_TRUE(analysis.sections.empty());
}

}  // namespace
}  // namespace qrv
