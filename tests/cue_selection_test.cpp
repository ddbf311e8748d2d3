// Cue selection on hand-built analyses, and the steadiness measure it uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "analysis/Analysis.h"

namespace qrv {
namespace {

constexpr const char* kNoLoop = "Unavailable: no distinct complete loop";
constexpr const char* kTooShort = "Unavailable: audio is shorter than requested loop";

struct Section {
    double start;
    double score;
    std::string label = "Rhythmic phrase";
};

// Sections that sit on downbeats of their own.
AnalysisResult withSections(const std::vector<Section>& sections, double bpm = 120.0) {
    AnalysisResult a;
    a.bpm = bpm;
    for (const Section& s : sections) {
        a.sections.push_back({s.start, s.score, s.label});
        a.downbeats.push_back(s.start);
    }
    std::sort(a.downbeats.begin(), a.downbeats.end());
    return a;
}

std::vector<double> starts(const std::array<Cue, 4>& cues) {
    std::vector<double> out;
    for (const Cue& c : cues) out.push_back(c.start);
    return out;
}

std::vector<std::string> labels(const std::array<Cue, 4>& cues) {
    std::vector<std::string> out;
    for (const Cue& c : cues) out.push_back(c.label);
    return out;
}

TEST(ChooseCues, LoopLengthAgainstDuration) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double duration;
        double bpm;
        int bars;
        bool tooShort;
    } cases[] = {
        {7.5, 120, 4, true},   {8.0, 120, 4, false},   {nan, 120, 1, true},  {-3, 120, 1, true},   {7.9, 20, 1, true},
        {8.0, 20, 1, false},   {0.79, 400, 1, true},   {0.8, 400, 1, false}, {1.9, 120, 0, true},  {2.0, 120, 0, false},
        {127, 120, 100, true}, {128, 120, 100, false}, {1.9, nan, 1, true},  {2.0, nan, 1, false},
    };
    for (const auto& c : cases) {
        AnalysisResult a;
        a.bpm = c.bpm;
        const std::array<Cue, 4> cues = chooseCues(a, c.duration, c.bars, false, 1, true);
        if (c.tooShort) {
            for (const Cue& cue : cues) {
                EXPECT_EQ(cue.label, kTooShort) << c.duration << " " << c.bpm;
                EXPECT_EQ(cue.start, 0.0);
                EXPECT_EQ(cue.score, 0.0);
            }
        } else {
            // Exactly one loop fits: the grid pass offers the start only.
            EXPECT_EQ(cues[0].label, "Selected phrase") << c.duration << " " << c.bpm;
            EXPECT_EQ(cues[0].start, 0.0);
            EXPECT_EQ(cues[1].label, kNoLoop);
        }
    }
}

TEST(ChooseCues, ThreeCandidatesLeaveTheLastSlotEmpty) {
    const AnalysisResult a = withSections({{0, 0.5}, {8, 0.5}, {16, 0.5}});
    const std::array<Cue, 4> cues = chooseCues(a, 24, 4, false, 0, true);
    EXPECT_EQ(starts(cues), (std::vector<double>{0, 8, 16, 0}));
    EXPECT_EQ(cues[3].label, kNoLoop);
    EXPECT_EQ(cues[3].score, 0.0);
    EXPECT_EQ(cues[0].score, 0.5);
}

TEST(ChooseCues, NoCandidateKeepsTheEmptySlots) {
    // The sections snap to downbeats that leave no room for a whole loop.
    AnalysisResult a = withSections({{0, 0.9}, {2, 0.9}});
    a.downbeats = {13, 15};
    for (const Cue& c : chooseCues(a, 20, 4, false, 0, true)) EXPECT_EQ(c.label, kNoLoop);
    a.sections.clear();
    for (const Cue& c : chooseCues(a, 20, 4, false, 0, true)) EXPECT_EQ(c.label, kNoLoop);
}

TEST(ChooseCues, GridPassStartsAtThePositiveOffset) {
    const struct {
        double offset;
        std::vector<double> starts;
    } cases[] = {{0.5, {0.5, 2.5, 4.5, 0}}, {-1.0, {0, 2, 4, 0}}, {std::nan(""), {0, 2, 4, 0}}};
    for (const auto& c : cases) {
        AnalysisResult a;
        a.gridOffset = c.offset;
        const std::array<Cue, 4> cues = chooseCues(a, 6.6, 1, false, 0, true);
        EXPECT_EQ(starts(cues), c.starts);
        EXPECT_EQ(cues[0].label, "Selected phrase");
        EXPECT_EQ(cues[3].label, kNoLoop);
    }
}

TEST(ChooseCues, SectionsSnapToTheGridWithoutDownbeats) {
    AnalysisResult a;
    a.sections = {{3.1, 0.8, "Rhythmic phrase"}, {6.9, 0.4, "Rhythmic phrase"}};
    EXPECT_EQ(starts(chooseCues(a, 20, 1, false, 0, true)), (std::vector<double>{4, 6, 0, 0}));
}

TEST(ChooseCues, DeterministicFillTradesScoreAgainstSpacing) {
    // After 2 s, the far 10 s start (weight 0.37) beats the closer, stronger 4 s (0.359).
    const AnalysisResult a = withSections({{0, 0.5}, {2, 0.9}, {4, 0.85}, {10, 0.3}});
    const std::array<Cue, 4> cues = chooseCues(a, 20, 4, false, 0, true);
    EXPECT_EQ(starts(cues), (std::vector<double>{2, 10, 4, 0}));
    for (const Cue& c : cues) EXPECT_EQ(c.label, "Selected phrase");
    for (std::uint32_t seed : {1u, 77u, 0xFFFFFFFFu})
        EXPECT_EQ(starts(chooseCues(a, 20, 4, false, seed, true)), starts(cues));
}

TEST(ChooseCues, BreakdownAndDropPicks) {
    const std::string B = "Breakdown boundary", D = "First drop";
    const struct {
        std::vector<Section> sections;
        std::vector<double> starts;
        std::vector<std::string> labels;
    } cases[] = {
        // The candidate nearest to 32 s that ends by the breakdown comes first.
        {{{0, 0.2}, {16, 0.3}, {31.9, 0.1}, {40, 0.4, B}, {48, 0.2}},
         {31.9, 40, 16, 0},
         {"Before strongest breakdown", "Selected phrase", "Selected phrase", "Selected phrase"}},
        // The nearest one would overlap the breakdown, so no special pick.
        {{{0, 0.2}, {32.5, 0.3}, {40, 0.4, B}},
         {40, 32.5, 0, 0},
         {"Selected phrase", "Selected phrase", "Selected phrase", kNoLoop}},
        // Only the first breakdown that leaves room for a loop is tried.
        {{{0, 0.2}, {6, 0.9, B}, {24, 0.3}, {32, 0.1, B}},
         {24, 6, 0, 32},
         {"Before strongest breakdown", "Selected phrase", "Selected phrase", "Selected phrase"}},
        // A drop without breakdown: the strongest other loop, then the drop.
        {{{0, 0.2}, {8, 0.7}, {16, 0.9, D}, {24, 0.6}},
         {8, 16, 24, 0},
         {"Strong loop", "First strong drop (estimate)", "Selected phrase", "Selected phrase"}},
        // With a breakdown pick the drop comes second.
        {{{0, 0.2}, {8, 0.7}, {16, 0.9, D}, {24, 0.6}, {32, 0.5, B}},
         {24, 16, 8, 32},
         {"Before strongest breakdown", "First strong drop (estimate)", "Selected phrase", "Selected phrase"}},
        // The breakdown pick already took the drop.
        {{{0, 0.2}, {8, 0.7, D}, {16, 0.9, B}, {24, 0.6}},
         {8, 16, 24, 0},
         {"Before strongest breakdown", "Selected phrase", "Selected phrase", "Selected phrase"}},
        // A lone drop candidate goes to slot 0.
        {{{0, 0.3, D}}, {0, 0, 0, 0}, {"First strong drop (estimate)", kNoLoop, kNoLoop, kNoLoop}},
    };
    for (const auto& c : cases) {
        const AnalysisResult a = withSections(c.sections);
        const std::array<Cue, 4> cues = chooseCues(a, 56, 4, false, 0, true);
        EXPECT_EQ(starts(cues), c.starts);
        EXPECT_EQ(labels(cues), c.labels);
    }
}

TEST(ChooseCues, ChopAndScrewPrefersSteadyPhrases) {
    AnalysisResult a = withSections({{0, 0.6}, {8, 0.5}, {16, 0.55}});
    // Identical chroma and level inside 8..16 s: sustain 1 there, none elsewhere.
    for (int i = 0; i < 40; ++i) {
        ChromaFrame f;
        f.time = 8.0 + 0.2 * i;
        f.chroma[0] = 1.0f;
        f.chroma[7] = 0.5f;
        f.rms = 0.3f;
        a.frames.push_back(f);
    }
    const std::array<Cue, 4> plain = chooseCues(a, 24, 4, false, 0, true);
    EXPECT_EQ(plain[0].start, 0.0);
    for (bool deterministic : {true, false}) {
        const std::array<Cue, 4> screw = chooseCues(a, 24, 4, true, 5, deterministic);
        if (deterministic) {
            EXPECT_EQ(screw[0].start, 8.0);
        }
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(screw[i].label, "Sustained phrase / sustained screw heuristic");
        EXPECT_EQ(screw[3].label, kNoLoop);
    }
    const AnalysisResult dropped = withSections({{0, 0.2}, {8, 0.9, "First drop"}});
    EXPECT_EQ(labels(chooseCues(dropped, 16, 4, true, 0, true)),
              (std::vector<std::string>{"Strong loop / sustained screw heuristic",
                                        "First strong drop (estimate) / sustained screw heuristic", kNoLoop, kNoLoop}));
}

TEST(ChooseCues, RerollFollowsTheSeededRace) {
    AnalysisResult six = withSections({{0, 0.3}, {4, 0.9}, {8, 0.5}, {12, 0.7}, {16, 0.2}, {20, 0.6}});
    six.cues = {Cue{4, 0.8, "Selected phrase"}, Cue{12, 0.7, "Selected phrase"}, Cue{0, 0.0, kNoLoop},
                Cue{20, 0.5, "Selected phrase"}};
    const AnalysisResult four = withSections({{0, 0.3}, {8, 0.9}, {16, 0.5}, {24, 0.7}});
    for (std::uint32_t seed : {0u, 1u, 6732u, 6733u, 123456789u, 0xFFFFFFFFu}) {
        const std::array<Cue, 4> six4 = chooseCues(six, 30, 2, false, seed, false);
        for (const Cue& c : six4) EXPECT_EQ(c.label, "Rerolled downbeat");
        const std::vector<double> fourStarts = starts(chooseCues(four, 32, 4, false, seed, false));
        std::vector<double> sorted = fourStarts;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<double>{0, 8, 16, 24}));
        EXPECT_EQ(starts(chooseCues(six, 30, 2, false, seed, false)), starts(six4));
    }
    // Fixed draws for two seeds, so a change of the generator's use shows at once.
    EXPECT_EQ(starts(chooseCues(six, 30, 2, false, 6732, false)), (std::vector<double>{12, 8, 0, 4}));
    EXPECT_EQ(starts(chooseCues(six, 30, 2, false, 6733, false)), (std::vector<double>{8, 0, 20, 4}));
}

// Reroll orders worked out by hand from the rules of the race, with the draws of the standard
// 32-bit Mersenne Twister (its published sequence for the seed 5489 starts 3499211612, 581869302,
// 3890346734, 3586334585: so the seed 5489 XOR 0x045D9F3B = 73239114 makes the first candidate's
// u = 1e-6 + 0.999998 * (3499211612 + 581869302 * 2^32) / 2^64 = 0.135478).
//
// Worked example, seed 5 on six candidates 2 s apart with 2-bar loops at 120 BPM (L = 4 s) and the
// current cues at 2, 6 and 10 s (weights times 0.38 there; the cue at 0 s has score 0):
//   step 1, weights 0.9 score + 0.1: 0 s 0.37, 2 s 0.3458, 4 s 0.55, 6 s 0.2774, 8 s 0.28, 10 s 0.2432;
//     draws u 0.0871, 0.4675, 0.9777, 0.1197, 0.0361, 0.5430; keys w / -ln u: 0.152, 0.455, 24.37,
//     0.131, 0.084, 0.398: 4 s.
//   step 2, spacing to 4 s halves 2 s and 6 s ((0.78 * 0.5 + 0.22) w): keys 0 s 2.650, 2 s 2.461,
//     6 s 0.310, 8 s 0.334, 10 s 0.210: 0 s, ahead of 2 s only by its draw.
//   step 3: 8 s (key 7.65); step 4: 2 s (key 66.7).
// Each literal below was checked to differ from what the same race gives with the seed constants
// swapped, with draws for the picked candidates too, without the spacing term, without the 0.38
// factor, or with the two generator outputs of a draw exchanged.
TEST(ChooseCues, RerollOrdersWorkedOutByHand) {
    AnalysisResult six = withSections({{0, 0.3}, {2, 0.9}, {4, 0.5}, {6, 0.7}, {8, 0.2}, {10, 0.6}});
    six.cues = {Cue{2, 0.8, "Selected phrase"}, Cue{6, 0.7, "Selected phrase"}, Cue{0, 0.0, kNoLoop},
                Cue{10, 0.5, "Selected phrase"}};
    const AnalysisResult four = withSections({{0, 0.3}, {2, 0.9}, {4, 0.5}, {6, 0.7}});
    const struct {
        const AnalysisResult& analysis;
        double duration;
        bool chopAndScrew;
        std::uint32_t seed;
        std::vector<double> starts;
    } cases[] = {
        {six, 14, false, 5, {4, 0, 8, 2}},
        {six, 14, false, 9, {4, 6, 10, 2}},
        // Chop and screw: seed XOR 0x71C4B3A9, weights 0.25 score + 0.15 (no chroma, no sustain).
        {six, 14, true, 9, {0, 10, 4, 6}},
        {six, 14, true, 13, {4, 6, 0, 10}},
        // Four candidates: the current cues are not avoided.
        {four, 10, false, 4, {6, 4, 0, 2}},
        {four, 10, false, 34, {6, 2, 4, 0}},
    };
    for (const auto& c : cases) {
        const std::array<Cue, 4> cues = chooseCues(c.analysis, c.duration, 2, c.chopAndScrew, c.seed, false);
        EXPECT_EQ(starts(cues), c.starts) << "seed " << c.seed << (c.chopAndScrew ? " chop and screw" : "");
        for (const Cue& cue : cues)
            EXPECT_EQ(cue.label, c.chopAndScrew ? "Sustained phrase / sustained screw heuristic" : "Rerolled downbeat");
    }
    // Seed 73239114 seeds the generator with 5489 itself: the first draw is the u = 0.135478 above,
    // against key 0.185 at 0 s, 5.047 at 8 s (u 0.835), 17.39 at 16 s (u 0.969), 0.484 at 24 s.
    EXPECT_EQ(starts(chooseCues(withSections({{0, 0.3}, {8, 0.9}, {16, 0.5}, {24, 0.7}}), 32, 4, false, 73239114u, false)),
              (std::vector<double>{16, 8, 24, 0}));
}

TEST(ChooseCues, BadInputNeverBreaksTheChoice) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    AnalysisResult a;
    a.sections = {
        {nan, 0.5, "Rhythmic phrase"}, {-inf, 0.5, "x"}, {4, nan, "First drop"}, {8, inf, "y"}, {-0.5, 2, "z"}};
    a.downbeats = {nan, 0, 4, 8, inf, -2};
    a.frames.resize(3);
    a.frames[0].rms = std::numeric_limits<float>::quiet_NaN();
    a.frames[1].chroma.fill(std::numeric_limits<float>::infinity());
    a.frames[1].time = 1.0;
    a.frames[1].rms = 1.0f;
    a.frames[2].time = 2.0;
    a.frames[2].rms = 1.0f;
    // Only the starts at 4 and 8 s are usable; their scores count as 0.
    const std::array<Cue, 4> cues = chooseCues(a, 16, 4, false, 3, false);
    std::vector<double> used = {cues[0].start, cues[1].start};
    std::sort(used.begin(), used.end());
    EXPECT_EQ(used, (std::vector<double>{4, 8}));
    EXPECT_EQ(cues[0].score + cues[1].score, 0.0);
    EXPECT_EQ(cues[2].label, kNoLoop);
    EXPECT_EQ(cues[3].label, kNoLoop);
    // An absurd duration with no downbeats still ends with four loops from the start of the grid.
    AnalysisResult empty;
    const std::array<Cue, 4> far = chooseCues(empty, 1e12, 1, false, 0, true);
    EXPECT_EQ(far[0].start, 0.0);
    EXPECT_EQ(far[3].label, "Selected phrase");
}

TEST(SustainedScore, SteadinessOfAWindow) {
    AnalysisResult a;
    EXPECT_EQ(sustainedScore(a, 0, 10), 0.0);
    for (int i = 0; i < 4; ++i) {
        ChromaFrame f;
        f.time = i;
        f.chroma[2] = 0.7f;
        f.chroma[9] = 0.3f;
        f.rms = 0.2f;
        a.frames.push_back(f);
    }
    EXPECT_NEAR(sustainedScore(a, 0, 10), 1.0, 1e-9);
    EXPECT_NEAR(sustainedScore(a, 1, 2), 0.45, 1e-9);  // one frame: the end is exclusive
    EXPECT_EQ(sustainedScore(a, 4, 10), 0.0);
    // An orthogonal chord and a level jump lower it.
    a.frames[3].chroma = {};
    a.frames[3].chroma[5] = 1.0f;
    a.frames[3].rms = 0.6f;
    const double changed = sustainedScore(a, 0, 10);
    const double mean = 0.3, sd = std::sqrt((3 * 0.04 + 0.36) / 4 - mean * mean);
    EXPECT_NEAR(changed, 0.55 * 2.0 / 3.0 + 0.3 / (sd / (mean + 1e-9) + 1) + 0.15 / (0.4 / 1.2 + 1), 1e-6);
    // Frames out of time order are all looked at.
    AnalysisResult shuffled;
    for (double t : {5.0, 1.0, std::nan(""), 6.0, 2.0}) {
        ChromaFrame f;
        f.time = t;
        f.chroma[3] = 1.0f;
        f.rms = 0.5f;
        shuffled.frames.push_back(f);
    }
    EXPECT_NEAR(sustainedScore(shuffled, 0, 3), 1.0, 1e-9);
    shuffled.frames.erase(shuffled.frames.begin() + 2);
    std::swap(shuffled.frames[0], shuffled.frames[3]);  // 2, 1, 6, 5
    EXPECT_NEAR(sustainedScore(shuffled, 0, 3), 1.0, 1e-9);
    // Silent frames score 0.
    for (ChromaFrame& f : a.frames) f.rms = 0.0f;
    EXPECT_EQ(sustainedScore(a, 0, 10), 0.0);
}

}  // namespace
}  // namespace qrv
