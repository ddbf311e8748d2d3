// Harmonic contexts of the decks and the random draws of MIDI ideas.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "analysis/MidiParts.h"

namespace qrv::midi {
namespace {

// Checks the random draws behind MIDI ideas, then how a deck's analysis becomes scale-degree
// weights and bar energies. The draw tests run two equally seeded generators side by side,
// comparing both the values and the generator state afterwards, so a draw that takes too many or
// too few outputs fails as well. The context tests build small tracks from single-chroma frames,
// pass them through contextFor and compare with hand-computed results: a bar's weights are 30% of
// the track's and 70% of its own, and its energy is relative to the track's mean strength.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A frame whose chroma sits on the given pitch classes with equal strength.
ChromaFrame frameAt(double time, std::vector<int> pitchClasses, float rms = 1.0f) {
    ChromaFrame f;
    f.time = time;
    f.rms = rms;
    // The pitch class is used directly as an index without folding, so callers must pass values
    // from 0 to 11.
    for (int pc : pitchClasses) f.chroma[static_cast<std::size_t>(pc)] = 0.5f;
    return f;
}

void expectWeights(const Weights& actual, const Weights& expected, const char* what) {
    // The tolerance absorbs rounding in the weighted sums. A NaN weight still fails, because its
    // difference from the expected value is not within any bound.
    for (std::size_t k = 0; k < 7; ++k) EXPECT_NEAR(actual[k], expected[k], 1e-12) << what << " degree " << k;
}

TEST(MidiDraws, UniformDrawMatchesTheMultiplyAndRejectMethod) {
    // libstdc++ draws integers from a 32-bit generator by the same method, so it serves as a
    // reference; the large bounds make rejections frequent.
    for (std::uint32_t b : {1u, 2u, 3u, 4u, 5u, 8u, 10u, 14u, 2147483649u, 3221225471u}) {
        // Equal seeds leave the drawing method as the sole difference. The bound is inclusive:
        // 2147483649 means 2^31 + 2 outcomes, so almost half of the 32-bit words must be rejected,
        // and 3221225471 rejects a quarter.
        std::mt19937 ours(1234 + b);
        std::mt19937 reference(1234 + b);
        std::uniform_int_distribution<std::uint32_t> distribution(0, b);
        for (int i = 0; i < 2000; ++i) {
            ASSERT_EQ(static_cast<std::uint32_t>(uniformDraw(ours, b)), distribution(reference)) << b << " draw " << i;
        }
        // Equal states prove that rejected words were consumed in the same number too; otherwise
        // later draws from the shared generator would shift.
        EXPECT_TRUE(ours == reference) << "outputs taken differ for bound " << b;
    }
}

// The bound 3 gives four outcomes, which divide 2^32 evenly. No word is rejected, and the high
// half of word × 4 is the word's top two bits.
TEST(MidiDraws, UniformDrawOfFourIsTheTopTwoBits) {
    std::mt19937 a(99);
    std::mt19937 b(99);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(uniformDraw(a, 3), static_cast<int>(nextWord(b) >> 30));
}

TEST(MidiDraws, WeightedChoiceMatchesTheDiscreteDistribution) {
    // The rows cover weights that sum to 1, weights that sum to 7, zeros between positive entries,
    // and a total so small that careless scaling could underflow. Weights therefore need not be
    // normalised by the caller.
    const Weights cases[] = {{0.34, 0.08, 0.19, 0.08, 0.21, 0.06, 0.04},
                             {1, 1, 1, 1, 1, 1, 1},
                             {0.001, 5, 0, 0, 3, 0, 0.2},
                             {0, 0, 0, 0, 0, 0, 1e-300}};
    for (const Weights& w : cases) {
        std::mt19937 ours(77);
        std::mt19937 reference(77);
        std::discrete_distribution<int> distribution(w.begin(), w.end());
        for (int i = 0; i < 3000; ++i) ASSERT_EQ(weighted(w, ours), distribution(reference)) << "draw " << i;
        EXPECT_TRUE(ours == reference);
    }
}

TEST(MidiDraws, WeightedChoiceEdgeWeightsTakeTwoOutputs) {
    const struct {
        Weights weights;
        int always;
    } cases[] = {{{1, 0, 0, 0, 0, 0, 0}, 0}, {{0, 0, 0, 0, 0, 0, 1}, 6}, {{0, 0, 0, 0, 0, 0, 0}, 0}};
    for (const auto& c : cases) {
        std::mt19937 generator(5);
        std::mt19937 expectedState(5);
        for (int i = 0; i < 200; ++i) {
            ASSERT_EQ(weighted(c.weights, generator), c.always);
            // A draw costs two 32-bit outputs even when the result is certain or the weights are
            // all zero, so the weights cannot change where the following draws begin.
            expectedState.discard(2);
        }
        EXPECT_TRUE(generator == expectedState);
    }
}

// An interval between two scale tones goes to the nearer one, and a tie goes to the lower degree
// index. Distance wraps at the octave: in minor, 11 is one semitone from both degree 6 (10) and
// the tonic (12), so it counts as degree 0.
TEST(MidiContext, DegreeOfEachInterval) {
    const int major[12] = {0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6};
    const int minor[12] = {0, 0, 1, 2, 2, 3, 3, 4, 5, 5, 6, 0};
    for (int rel = 0; rel < 12; ++rel) {
        EXPECT_EQ(degreeOfInterval(rel, kMajor), major[rel]) << rel;
        EXPECT_EQ(degreeOfInterval(rel, kMinor), minor[rel]) << rel;
    }
}

// Degrees outside 0..6 move by whole octaves, rounding downwards for negatives. Degree -8 is two
// octaves down plus degree 6: 36 - 24 + 10 = 22 in minor.
TEST(MidiContext, DegreePitchFoldsOctaves) {
    EXPECT_EQ(degreePitch(0, 36, kMajor), 36);
    EXPECT_EQ(degreePitch(7, 36, kMajor), 48);
    EXPECT_EQ(degreePitch(-1, 36, kMajor), 35);
    EXPECT_EQ(degreePitch(-8, 36, kMinor), 22);
    EXPECT_EQ(degreePitch(9, 60, kMinor), 75);
}

TEST(MidiContext, AbsentAnalysisGivesTheDefaults) {
    const Context c = contextFor(nullptr, 5);
    EXPECT_FALSE(c.analysed);
    expectWeights(c.degreeWeights, kDefaultDegreeWeights, "track");
    // The sizes are asserted first because the loop below indexes both vectors.
    ASSERT_EQ(c.barWeights.size(), 5u);
    ASSERT_EQ(c.barEnergy.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        expectWeights(c.barWeights[i], kDefaultDegreeWeights, "bar");
        EXPECT_EQ(c.barEnergy[i], 0.5);
    }
}

TEST(MidiContext, UnusableFramesKeepTheDefaultsButCountAsAnalysed) {
    ChromaFrame negativeChroma = frameAt(0.5, {});
    negativeChroma.chroma.fill(-1.0f);
    ChromaFrame nanChroma = frameAt(0.5, {});
    nanChroma.chroma.fill(static_cast<float>(kNaN));
    const struct {
        const char* what;
        std::vector<ChromaFrame> frames;
    } cases[] = {
        {"no frames", {}},
        {"silent", {frameAt(0, {0}, 0.0f), frameAt(1, {4}, 0.0f)}},
        {"negative rms", {frameAt(0, {0}, -1.0f)}},
        {"NaN rms", {frameAt(0, {0}, static_cast<float>(kNaN))}},
        {"without chroma", {frameAt(0, {})}},
        {"negative and NaN chroma", {negativeChroma, nanChroma}},
    };
    for (const auto& c : cases) {
        AnalysisResult a;
        a.frames = c.frames;
        const Context context = contextFor(&a, 3);
        // The flag tells that an analysis was supplied, not that its frames held anything usable.
        EXPECT_TRUE(context.analysed) << c.what;
        expectWeights(context.degreeWeights, kDefaultDegreeWeights, c.what);
        for (std::size_t i = 0; i < 3; ++i) {
            expectWeights(context.barWeights[i], kDefaultDegreeWeights, c.what);
            EXPECT_EQ(context.barEnergy[i], 0.5) << c.what;
        }
    }
}

TEST(MidiContext, ChromaIsCountedInTheTracksOwnKey) {
    // D major, then D minor: the tonic, the semitone above it, and (minor only) the one below.
    const struct {
        bool minor;
        std::vector<int> pitchClasses;
        Weights expected;
    } cases[] = {
        {false, {2}, {1, 0, 0, 0, 0, 0, 0}},        {false, {3}, {1, 0, 0, 0, 0, 0, 0}},
        {false, {1}, {0, 0, 0, 0, 0, 0, 1}},        {true, {1}, {1, 0, 0, 0, 0, 0, 0}},
        {false, {2, 9}, {0.5, 0, 0, 0, 0.5, 0, 0}}, {true, {5, 9, 2, 1}, {0.5, 0, 0.25, 0, 0.25, 0, 0}},
    };
    for (const auto& c : cases) {
        AnalysisResult a;
        a.key = 14;  // taken modulo 12
        a.minor = c.minor;
        // Identical frames make the track weights equal to one frame's. For {5, 9, 2, 1} in D
        // minor the intervals are 3, 7, 0 and 11, giving degrees 2, 4, 0 and 0, hence 0.5 on the
        // tonic.
        for (int t = 0; t < 4; ++t) a.frames.push_back(frameAt(t * 0.5, c.pitchClasses));
        const Context context = contextFor(&a, 2);
        expectWeights(context.degreeWeights, c.expected, "track");
    }
}

// Bar 0 on the tonic, bar 1 on the fifth and third, at 120 BPM (2 s bars); the track lasts 4 s.
AnalysisResult twoBarTrack() {
    AnalysisResult a;
    a.bpm = 120;
    a.key = 0;
    // An rms of 0.25 has a square root of 0.5, so the two later frames together weigh as much as
    // the first.
    a.frames = {frameAt(0.0, {0}, 1.0f), frameAt(2.0, {7}, 0.25f), frameAt(3.9, {4}, 0.25f)};
    return a;
}

TEST(MidiContext, BarsTakeTheirOwnFramesAndWrapAroundTheTrack) {
    const AnalysisResult a = twoBarTrack();
    const Context c = contextFor(&a, 4);
    // Strengths are √rms: 1, 0.5 and 0.5; the tonic frame holds half the track's strength.
    const Weights track = {0.5, 0, 0.25, 0, 0.25, 0, 0};
    expectWeights(c.degreeWeights, track, "track");
    // This is 0.3 × track + 0.7 × bar: the tonic gets 0.3 × 0.5 + 0.7 × 1, while the third and
    // fifth keep 0.3 × 0.25 from the track.
    const Weights tonicBar = {0.15 + 0.7, 0, 0.075, 0, 0.075, 0, 0};
    const Weights upperBar = {0.15, 0, 0.075 + 0.35, 0, 0.075 + 0.35, 0, 0};
    // The mean strength over the three frames is (1 + 0.5 + 0.5) / 3. A bar at the mean would get
    // energy 0.5, so the tonic bar gets 0.75 and the upper bars 0.375.
    const double mean = 2.0 / 3.0;
    // The frame at 2.0 s starts bar 1 and is outside bar 0; bars 2 and 3 wrap to the start.
    for (std::size_t i : {0u, 2u}) {
        expectWeights(c.barWeights[i], tonicBar, "tonic bar");
        EXPECT_NEAR(c.barEnergy[i], (1.0 / mean) * 0.5, 1e-12);
    }
    for (std::size_t i : {1u, 3u}) {
        expectWeights(c.barWeights[i], upperBar, "upper bar");
        EXPECT_NEAR(c.barEnergy[i], (0.5 / mean) * 0.5, 1e-12);
    }
}

TEST(MidiContext, BarGridStartsAtTheFirstUsableCueOrTheGrid) {
    const Weights tonicBar = {0.15 + 0.7, 0, 0.075, 0, 0.075, 0, 0};
    const Weights upperBar = {0.15, 0, 0.075 + 0.35, 0, 0.075 + 0.35, 0, 0};
    const Weights thirdBar = {0.15, 0, 0.075 + 0.7, 0, 0.075, 0, 0};
    const Weights track = {0.5, 0, 0.25, 0, 0.25, 0, 0};
    const struct {
        const char* what;
        double gridOffset, cueStart, cueScore, bpm;
        Weights bar0;
        // Left empty where the case makes no statement about bar 1.
        std::optional<Weights> bar1;
    } cases[] = {
        {"grid offset when the cue is unusable", 2.0, 0.0, 0.0, 120, upperBar, tonicBar},
        {"usable cue", 0.0, 2.0, 0.8, 120, upperBar, tonicBar},
        // Clamped to the last frame's time, bar 0 is the short window 3.9..4.0 s.
        {"cue beyond the track", 0.0, 100.0, 1.0, 120, thirdBar, std::nullopt},
        {"negative grid offset", -3.0, 0.0, 0.0, 120, tonicBar, upperBar},
        {"NaN origin", kNaN, 0.0, 0.0, 120, tonicBar, upperBar},
        {"NaN tempo means 120", 0.0, 0.0, 0.0, kNaN, tonicBar, upperBar},
        // Raised to 30 BPM, an 8 s bar holds the whole track, and bar 1 wraps to its start.
        {"slow tempo", 0.0, 0.0, 0.0, 10, track, track},
    };
    for (const auto& c : cases) {
        AnalysisResult a = twoBarTrack();
        a.gridOffset = c.gridOffset;
        a.cues[0].start = c.cueStart;
        a.cues[0].score = c.cueScore;
        a.bpm = c.bpm;
        const Context context = contextFor(&a, 2);
        expectWeights(context.barWeights[0], c.bar0, c.what);
        if (c.bar1) expectWeights(context.barWeights[1], *c.bar1, c.what);
    }
}

TEST(MidiContext, BarEnergyIsClampedAndEmptyBarsKeepTheTrack) {
    AnalysisResult a;
    a.bpm = 120;
    // Bar 0 very loud, bar 1 very quiet, bar 2 without frames, bar 3 average.
    a.frames = {frameAt(0.0, {0}, 100.0f), frameAt(2.0, {0}, 1e-6f), frameAt(6.0, {7}, 1.0f)};
    // The strengths are 10, 0.001 and 1, with a mean of 3.667. Bar 0 would reach 1.36 and is cut
    // to 1.0; bar 1 would be about 0.00014 and is raised to 0.1. The empty bar uses the track
    // weights unblended and the neutral energy 0.5.
    const Context c = contextFor(&a, 4);
    EXPECT_EQ(c.barEnergy[0], 1.0);
    EXPECT_EQ(c.barEnergy[1], 0.1);
    EXPECT_EQ(c.barEnergy[2], 0.5);
    expectWeights(c.barWeights[2], c.degreeWeights, "empty bar");
}

}  // namespace
}  // namespace qrv::midi
