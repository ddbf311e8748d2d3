// MIDI ideas: arguments, names, seeds and the properties of the three voices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "analysis/MidiGenerator.h"
#include "analysis/MidiParts.h"

namespace qrv {
namespace {

// Tests MIDI ideas on two levels. Calls to generateMidi cover the whole path from optional deck
// analyses, key, tempo, length and seed to a finished pattern, while calls to the three voice
// generators pass a handmade bar plan so that the chord under each bar is known. Note times are in
// beats with four to a bar, and the helpers cut the sorted notes back into bars for checking.
// Since the output is random, rules are checked over many seeds, and tendencies are counted
// against a threshold.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr MidiCategory kCategories[] = {MidiCategory::Bass, MidiCategory::Melody, MidiCategory::Chords};

// The remainder of a negative number is negative in C++, so 12 is added before the second fold: -1
// becomes 11.
int pitchClass(int pitch) { return ((pitch % 12) + 12) % 12; }

// A C-major analysis with a little of everything, one frame every half second over 16 s.
AnalysisResult sampleAnalysis(int tonic = 0, bool minor = false) {
    AnalysisResult a;
    a.bpm = 120;
    a.key = tonic;
    a.minor = minor;
    for (int t = 0; t < 32; ++t) {
        ChromaFrame f;
        f.time = t * 0.5;
        // Loudness repeats every five frames and the leading tone every three, while a bar at 120
        // BPM holds four frames. Neighbouring bars therefore differ in both energy and chroma.
        f.rms = 0.05f + 0.02f * static_cast<float>(t % 5);
        // The strong tone steps through the tonic and 4 and 8 semitones above it, in minor as
        // well. The tonic argument must not be negative, as the sum is used as an index.
        f.chroma[static_cast<std::size_t>((tonic + (t % 3) * 4) % 12)] = 1.0f;
        f.chroma[static_cast<std::size_t>((tonic + 7) % 12)] = 0.3f;
        a.frames.push_back(f);
    }
    return a;
}

// The three vectors run in parallel with one entry per bar, so the degree list must be as long as
// the number of bars passed to the voice.
midi::BarPlan planOf(const std::vector<int>& degrees, double energy = 0.5) {
    midi::BarPlan plan;
    plan.degrees = degrees;
    plan.weights.assign(degrees.size(), midi::kDefaultDegreeWeights);
    plan.energy.assign(degrees.size(), energy);
    return plan;
}

std::vector<MidiNote> notesOfBar(const std::vector<MidiNote>& notes, int bar) {
    std::vector<MidiNote> out;
    for (const MidiNote& n : notes) {
        // The range is half-open and looks at the start alone: a note at beat 4.0 belongs to bar
        // 1, and a note that rings past the bar line stays with the bar where it began.
        if (n.start >= 4.0 * bar && n.start < 4.0 * (bar + 1)) out.push_back(n);
    }
    return out;
}

// True when the bar's onsets, relative to the bar, are exactly one of the patterns.
bool onsetsMatchOneOf(const std::vector<MidiNote>& bar, int index, const std::vector<std::vector<double>>& patterns) {
    std::vector<double> onsets;
    for (const MidiNote& n : bar) onsets.push_back(n.start - 4.0 * index);
    // Exact comparison of doubles works here because the onsets are multiples of a quarter beat,
    // which binary floating point holds exactly. The notes must arrive in start order, and an
    // empty bar matches none of the patterns used.
    return std::find(patterns.begin(), patterns.end(), onsets) != patterns.end();
}

// Keys fold into 0..11 in both directions, so -13 becomes 11 and reads B, while 14 becomes 2 and
// reads D. The bar count in the name is the clamped one, and the word stays plural for one bar.
TEST(MidiIdea, NamesFollowCategoryKeyModeAndBars) {
    const struct {
        MidiCategory category;
        int key;
        bool minor;
        int bars;
        const char* name;
    } cases[] = {
        {MidiCategory::Bass, 0, false, 8, "QRV Bass - C major - 8 bars"},
        {MidiCategory::Melody, 9, false, 1, "QRV Melody - A major - 1 bars"},
        {MidiCategory::Chords, -1, true, 8, "QRV Chords - B minor - 8 bars"},
        {MidiCategory::Bass, 12, false, 0, "QRV Bass - C major - 1 bars"},
        {MidiCategory::Bass, 14, true, -5, "QRV Bass - D minor - 1 bars"},
        {MidiCategory::Melody, -13, false, 100, "QRV Melody - B major - 64 bars"},
        {MidiCategory::Chords, 6, false, 64, "QRV Chords - F# major - 64 bars"},
    };
    for (const auto& c : cases) {
        const MidiPattern p = generateMidi(nullptr, nullptr, c.category, c.key, c.minor, 120, c.bars, 1);
        EXPECT_EQ(p.name, c.name);
    }
}

// Finite tempos are clamped to 40..240, but NaN and both infinities become 120. Infinity is thus
// not treated as a very fast tempo, which would give 240.
TEST(MidiIdea, TempoAndLengthAreClamped) {
    const struct {
        double tempo;
        double bpm;
    } tempos[] = {{std::nan(""), 120}, {kInf, 120}, {-kInf, 120}, {25, 40}, {-3, 40}, {40, 40},
                  {180, 180},          {240, 240},  {300, 240}};
    for (const auto& t : tempos) {
        EXPECT_EQ(generateMidi(nullptr, nullptr, MidiCategory::Bass, 0, false, t.tempo, 8, 3).bpm, t.bpm) << t.tempo;
    }
    const struct {
        int requested;
        int bars;
    } lengths[] = {{0, 1}, {-5, 1}, {1, 1}, {8, 8}, {64, 64}, {100, 64}};
    for (const auto& l : lengths) {
        for (MidiCategory category : kCategories) {
            const MidiPattern p = generateMidi(nullptr, nullptr, category, 0, false, 120, l.requested, 3);
            EXPECT_EQ(p.bars, l.bars);
            // Asserted because back() on an empty vector is undefined.
            ASSERT_FALSE(p.notes.empty());
            // Notes are sorted by start, so the last element has the latest onset, and these two
            // bounds place it inside the final bar.
            EXPECT_LT(p.notes.back().start, 4.0 * (l.bars - 1) + 4.0);
            EXPECT_GE(p.notes.back().start, 4.0 * (l.bars - 1));  // every bar sounds, up to the last
            // A note may ring up to the end of the pattern but not beyond it. The small allowance
            // covers rounding when start and length are added.
            for (const MidiNote& n : p.notes) EXPECT_LE(n.start + n.length, 4.0 * l.bars + 1e-9);
        }
    }
}

TEST(MidiIdea, UnknownCategoryIsRefusedBeforeAnything) {
    for (int category : {3, -1, 100}) {
        try {
            // The other arguments are valid, so the category is the sole reason to refuse. An
            // exception of another type would escape the handler and fail the test.
            generateMidi(nullptr, nullptr, static_cast<MidiCategory>(category), 0, false, 120, 8, 1);
            ADD_FAILURE() << category << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Unknown MIDI category");
        }
    }
}

TEST(MidiIdea, SameInputsGiveTheSameFileAndOtherInputsAnotherIdea) {
    const AnalysisResult a = sampleAnalysis(0);
    AnalysisResult b = sampleAnalysis(7);
    // Twenty frames last 10 s against 16 s for deck A, so the decks differ in length as well as in
    // key.
    b.frames.resize(20);
    AnalysisResult bChanged = b;
    // Frame 3 of the deck in key 7 has 1.0 on class 7 and 0.3 on class 2; this raises the latter
    // to 0.9. One changed value in one frame has to be enough to alter the idea.
    bChanged.frames[3].chroma[2] = 0.9f;
    for (MidiCategory category : kCategories) {
        auto bytes = [&](const AnalysisResult* x, const AnalysisResult* y, std::uint32_t seed) {
            // Key, mode, tempo and length are the same in these calls, so a difference in the
            // bytes comes from the decks or the seed.
            return midi::midiFileBytes(generateMidi(x, y, category, 2, true, 128, 8, seed));
        };
        EXPECT_EQ(bytes(&a, &b, 6732), bytes(&a, &b, 6732));
        EXPECT_EQ(bytes(nullptr, nullptr, 6732), bytes(nullptr, nullptr, 6732));
        EXPECT_NE(bytes(&a, &b, 6732), bytes(&a, &b, 6733));
        EXPECT_NE(bytes(&a, &b, 6732), bytes(&a, &bChanged, 6732));
        // The decks are not interchangeable: swapping them must give another idea.
        EXPECT_NE(bytes(&a, &b, 6732), bytes(&b, &a, 6732));
        EXPECT_NE(bytes(&a, nullptr, 6732), bytes(nullptr, nullptr, 6732));
    }
}

TEST(MidiIdea, KnownSeedsGiveKnownIdeas) {
    // Pinned ideas without analyses: a change in the order or arithmetic of the draws shows here.
    struct Expected {
        double start, length;
        int pitch, velocity;
    };
    // Velocities can be traced by hand: the first bass note is base 90 + 7 for the bar's opening +
    // a draw of 1 = 98. The first chord, 55 59 60 64, is the tonic seventh with its fifth lowest,
    // and the second is the triad on degree 3. An idea of two bars may end away from the tonic.
    const struct {
        MidiCategory category;
        int key;
        bool minor;
        int bars;
        std::vector<Expected> notes;
    } cases[] = {
        {MidiCategory::Bass, 0, false, 2,
         {{0, 1.32, 36, 98}, {1.5, 0.36, 48, 81}, {2, 1.08, 36, 81}, {3.5, 0.36, 45, 85},
          {4, 0.88, 43, 95}, {5, 1.08, 50, 81}, {6.5, 0.54, 50, 86}, {7.25, 0.54, 43, 87}}},
        {MidiCategory::Melody, 9, true, 1,
         {{0.25, 0.6875, 79, 86}, {1.5, 0.87, 72, 83}, {2.5, 0.435, 74, 79}, {3, 0.87, 69, 71}}},
        {MidiCategory::Chords, 0, false, 2,
         {{0, 3.8, 55, 79}, {0, 3.8, 59, 74}, {0, 3.8, 60, 74}, {0, 3.8, 64, 73},
          {4, 3.8, 53, 77}, {4, 3.8, 57, 75}, {4, 3.8, 60, 68}}},
    };
    for (const auto& c : cases) {
        const MidiPattern p = generateMidi(nullptr, nullptr, c.category, c.key, c.minor, 120, c.bars, 6732);
        ASSERT_EQ(p.notes.size(), c.notes.size()) << p.name;
        for (std::size_t i = 0; i < c.notes.size(); ++i) {
            // Starts lie on the quarter-beat grid and compare exactly. Lengths such as 1.32 have
            // no exact binary form, so they get a tolerance.
            EXPECT_EQ(p.notes[i].start, c.notes[i].start) << p.name << " note " << i;
            EXPECT_NEAR(p.notes[i].length, c.notes[i].length, 1e-12) << p.name << " note " << i;
            EXPECT_EQ(p.notes[i].pitch, c.notes[i].pitch) << p.name << " note " << i;
            EXPECT_EQ(p.notes[i].velocity, c.notes[i].velocity) << p.name << " note " << i;
        }
    }
}

TEST(MidiIdea, NotesAreSortedAndNeverOverlapOnOnePitch) {
    const AnalysisResult a = sampleAnalysis(5, true);
    for (MidiCategory category : kCategories) {
        for (std::uint32_t seed = 0; seed < 30; ++seed) {
            // Odd seeds use the analysis and even seeds do without. The seed doubles as the key,
            // so keys up to 29 also pass through the folding.
            const MidiPattern p = generateMidi(seed % 2 ? &a : nullptr, nullptr, category, static_cast<int>(seed),
                                               seed % 3 == 0, 100, 16, seed);
            // Maps a pitch to the beat where its latest note ends. Overwriting the entry is
            // enough, because notes come in start order.
            std::map<int, double> soundingUntil;
            for (std::size_t i = 0; i < p.notes.size(); ++i) {
                const MidiNote& n = p.notes[i];
                // The enumerator's value serves as the channel number: 0 for bass, 1 for melody
                // and 2 for chords.
                EXPECT_EQ(n.channel, static_cast<int>(category));
                if (i > 0) {
                    const MidiNote& m = p.notes[i - 1];
                    EXPECT_TRUE(m.start < n.start || (m.start == n.start && m.pitch <= n.pitch));
                }
                auto it = soundingUntil.find(n.pitch);
                if (it != soundingUntil.end()) {
                    // Touching notes are allowed, overlapping ones are not: a note-off names just
                    // channel and pitch, so the end of the earlier note could silence the later
                    // one.
                    EXPECT_LE(it->second, n.start + 1e-12) << "pitch " << n.pitch;
                }
                soundingUntil[n.pitch] = n.start + n.length;
            }
            EXPECT_NO_THROW(midi::midiFileBytes(p));
        }
    }
}

TEST(MidiIdea, OnlyDeckBDrivesTheIdeaWhenDeckAIsEmpty) {
    // Four bars of deck B: one loud, three quiet (strengths 1, 0.25, 0.25, 0.25).
    AnalysisResult b;
    b.bpm = 120;
    for (int t = 0; t < 16; ++t) {
        ChromaFrame f;
        f.time = t * 0.5;
        // The strengths are the square roots, 1 and 0.25, with a mean of 7/16 over the 16 frames.
        // Bar 0 gets 1 / (7/16) × 0.5 = 1.14, cut to 1, and the other bars get 0.25 / (7/16) × 0.5
        // = 2/7.
        f.rms = t < 4 ? 1.0f : 0.0625f;
        f.chroma[0] = 1.0f;
        b.frames.push_back(f);
    }
    for (std::uint32_t seed = 0; seed < 20; ++seed) {
        // Deck A must not count as a deck of neutral energy. Averaging bar 0 with 0.5 would give
        // 0.75 and first velocities of 98..108, which can fall below the 104 required here.
        const MidiPattern p = generateMidi(nullptr, &b, MidiCategory::Bass, 0, false, 120, 4, seed);
        // First notes: trunc(24·energy + 78) + 7 + (−5..5), energy 1 in bar 0 and 2/7 after.
        const int firstVelocities[4][2] = {{104, 114}, {86, 96}, {86, 96}, {86, 96}};
        for (int bar = 0; bar < 4; ++bar) {
            const std::vector<MidiNote> notes = notesOfBar(p.notes, bar);
            ASSERT_FALSE(notes.empty());
            EXPECT_GE(notes[0].velocity, firstVelocities[bar][0]);
            EXPECT_LE(notes[0].velocity, firstVelocities[bar][1]);
        }
    }
}

TEST(MidiIdea, ProgressionEndsOnTheTonicFromFourBars) {
    // The chord voice shows the bar's chord: its pitch classes are the triad (or seventh) on the degree.
    int drawnLastChords = 0;
    int tonicFirstChords = 0;
    const int seeds = 200;
    // Three bars is the longest idea without a forced ending, four the shortest with one, and nine
    // ends on an incomplete group of four.
    for (int bars : {3, 4, 9}) {
        for (int seed = 0; seed < seeds; ++seed) {
            const MidiPattern p = generateMidi(nullptr, nullptr, MidiCategory::Chords, 4, false, 120, bars,
                                               static_cast<std::uint32_t>(seed));
            const std::vector<MidiNote> last = notesOfBar(p.notes, bars - 1);
            std::set<int> classes;
            // Subtracting the key, 4, makes the classes relative to the tonic, so the tonic triad
            // reads 0, 4, 7. A seventh on the tonic merely adds 11 and still passes.
            for (const MidiNote& n : last) classes.insert(pitchClass(n.pitch - 4));
            const bool tonic = classes.count(0) && classes.count(4) && classes.count(7);
            if (bars > 3) {
                EXPECT_TRUE(tonic) << bars << " bars, seed " << seed;
            } else if (!tonic) {
                // With three bars the last chord is drawn, so over 200 seeds at least one should
                // be something other than the tonic.
                ++drawnLastChords;
            }
            const std::vector<MidiNote> first = notesOfBar(p.notes, 0);
            std::set<int> firstClasses;
            for (const MidiNote& n : first) firstClasses.insert(pitchClass(n.pitch - 4));
            if (firstClasses.count(0) && firstClasses.count(4) && firstClasses.count(7)) ++tonicFirstChords;
        }
    }
    EXPECT_GT(drawnLastChords, 0);
    // The product is evaluated from left to right in integers: 600 × 3 / 4 = 450, then × 9 / 10 =
    // 405 of 600 ideas. Grouping 3 / 4 first would give zero.
    EXPECT_GT(tonicFirstChords, 3 * seeds * 3 / 4 * 9 / 10);  // at least 3/4, with room for chance
}

// The ranges are base, accent and random spread. Bass is 90 + 7 on the bar's first note and 90 - 5
// on the others, each ±5; melody is 76 + 8 or 76, ±7; chords are 72 + 5 on the lowest tone or 72,
// ±4.
TEST(MidiIdea, VelocitiesAtHalfEnergy) {
    // Without analyses every bar has energy 0.5: bases 90 (bass), 76 (melody) and 72 (chords).
    for (std::uint32_t seed = 0; seed < 20; ++seed) {
        const MidiPattern bass = generateMidi(nullptr, nullptr, MidiCategory::Bass, 0, false, 120, 8, seed);
        const MidiPattern melody = generateMidi(nullptr, nullptr, MidiCategory::Melody, 0, false, 120, 8, seed);
        const MidiPattern chords = generateMidi(nullptr, nullptr, MidiCategory::Chords, 0, false, 120, 8, seed);
        for (int bar = 0; bar < 8; ++bar) {
            const auto b = notesOfBar(bass.notes, bar);
            for (std::size_t j = 0; j < b.size(); ++j) {
                EXPECT_GE(b[j].velocity, j == 0 ? 92 : 80);
                EXPECT_LE(b[j].velocity, j == 0 ? 102 : 90);
            }
            const auto m = notesOfBar(melody.notes, bar);
            for (std::size_t j = 0; j < m.size(); ++j) {
                EXPECT_GE(m[j].velocity, j == 0 ? 77 : 69);
                EXPECT_LE(m[j].velocity, j == 0 ? 91 : 83);
            }
            const auto c = notesOfBar(chords.notes, bar);
            for (std::size_t j = 0; j < c.size(); ++j) {
                // Notes are sorted by start and then pitch, so the first note at a new start is
                // the lowest of its chord. The second hit in a bar has an accented lowest tone
                // too.
                const bool lowest = j == 0 || c[j - 1].start != c[j].start;
                EXPECT_GE(c[j].velocity, lowest ? 73 : 68);
                EXPECT_LE(c[j].velocity, lowest ? 81 : 76);
            }
        }
    }
}

TEST(MidiVoices, BassFollowsTheRootsAndLeadsIntoTheNextBar) {
    const std::vector<std::vector<double>> patterns = {{0, 1.5, 2, 3.5}, {0, 0.75, 2, 2.75, 3.5}, {0, 1, 2.5, 3.25},
                                                       {0, 1.75, 2.5},   {0, 0.5, 1.5, 2, 3},     {0, 2, 3, 3.5}};
    // Uses all seven degrees, so roots are tested over the full scale and in both rising and
    // falling steps.
    const std::vector<int> degrees = {0, 5, 3, 4, 6, 1, 2, 0};
    for (bool minor : {false, true}) {
        const auto& scale = minor ? midi::kMinor : midi::kMajor;
        for (int key : {0, 7, 11}) {
            for (std::uint32_t seed = 0; seed < 25; ++seed) {
                std::mt19937 generator(seed);
                const auto notes = midi::generateBass(generator, key, minor, 8, planOf(degrees));
                for (int bar = 0; bar < 8; ++bar) {
                    const auto b = notesOfBar(notes, bar);
                    ASSERT_TRUE(onsetsMatchOneOf(b, bar, patterns)) << "bar " << bar;
                    const int root = degrees[static_cast<std::size_t>(bar)];
                    const int rootClass = pitchClass(key + scale[static_cast<std::size_t>(root)]);
                    // The fifth is four scale steps above the root, wrapped at seven. On degree 6
                    // this gives degree 3, which is six semitones up in major rather than seven.
                    const int fifthClass = pitchClass(key + scale[static_cast<std::size_t>((root + 4) % 7)]);
                    EXPECT_EQ(pitchClass(b[0].pitch), rootClass);
                    EXPECT_GE(b[0].pitch, 30);
                    EXPECT_LE(b[0].pitch, 50);
                    for (std::size_t j = 0; j < b.size(); ++j) {
                        EXPECT_EQ(b[j].channel, 0);
                        EXPECT_GE(b[j].pitch, 30);
                        EXPECT_LE(b[j].pitch, 55);
                        const int cls = pitchClass(b[j].pitch);
                        // A leading note needs a following bar and a late last onset. Patterns
                        // that end at 2.5 or 3 must stay on root and fifth, and so must the final
                        // bar, which has no next degree to look up.
                        const bool approach = j + 1 == b.size() && b[j].start - 4.0 * bar >= 3.25 && bar < 7;
                        std::set<int> allowed = {rootClass, fifthClass};
                        if (approach) {
                            const int next = degrees[static_cast<std::size_t>(bar + 1)];
                            // The leading note is one scale step below or above the next root. For
                            // a next degree of 0 the lower neighbour is -1, which degreePitch
                            // folds to the seventh tone an octave down.
                            allowed.insert(pitchClass(midi::degreePitch(next - 1, key, scale)));
                            allowed.insert(pitchClass(midi::degreePitch(next + 1, key, scale)));
                        }
                        EXPECT_TRUE(allowed.count(cls)) << "bar " << bar << " onset " << j;
                    }
                }
            }
        }
    }
}

TEST(MidiVoices, MelodyStaysInRangeAndEndsOnTheTonic) {
    const std::vector<std::vector<double>> patterns = {{0, 0.5, 1.5, 2.5, 3}, {0.5, 1, 1.75, 2.5, 3.5},
                                                       {0, 1, 2, 2.75, 3.5},  {0, 0.75, 1.5, 2, 3.25},
                                                       {0.25, 1.5, 2.5, 3},   {0, 1.5, 2, 2.5, 3, 3.5}};
    for (int bars : {1, 3, 4, 8}) {
        for (int key : {0, 5, 11}) {
            for (std::uint32_t seed = 0; seed < 25; ++seed) {
                std::mt19937 generator(seed);
                std::vector<int> degrees(static_cast<std::size_t>(bars));
                // Gives the degrees 0, 3, 6, 2, 5, 1, 4, 0. With three or four bars the plan ends
                // on 6 or 2, so the closing tonic must come from the melody generator and not from
                // the plan.
                for (int i = 0; i < bars; ++i) degrees[static_cast<std::size_t>(i)] = (i * 3) % 7;
                const auto notes = midi::generateMelody(generator, key, seed % 2 == 1, bars, planOf(degrees));
                for (int bar = 0; bar < bars; ++bar) {
                    ASSERT_TRUE(onsetsMatchOneOf(notesOfBar(notes, bar), bar, patterns)) << "bar " << bar;
                }
                for (const MidiNote& n : notes) {
                    EXPECT_EQ(n.channel, 1);
                    EXPECT_GE(n.pitch, 60);
                    EXPECT_LE(n.pitch, 84);
                }
                const int last = notes.back().pitch;
                // When the final bar is the third in a group of four, the ending must be the upper
                // tonic. Of the lengths tested this applies to three bars: key 5 then ends on 77,
                // while the other lengths may also end on 65.
                if ((bars - 1) % 4 == 2) {
                    EXPECT_EQ(last, key + 72);
                } else {
                    EXPECT_TRUE(last == key + 60 || last == key + 72) << last;
                }
            }
        }
    }
}

TEST(MidiVoices, MelodyLeansOnChordTonesAtTheStartOfABar) {
    // With flat weights, the first note of a bar lands on a chord tone far more often than 3 in 7.
    int chordTones = 0;
    int firsts = 0;
    for (std::uint32_t seed = 0; seed < 60; ++seed) {
        std::mt19937 generator(seed);
        midi::BarPlan plan = planOf({2, 2, 2, 2, 2, 2, 2, 2});
        // Equal weights remove any preference from the plan, so a surplus of chord tones can come
        // just from the melody's own leaning.
        plan.weights.assign(8, midi::Weights{1, 1, 1, 1, 1, 1, 1});
        const auto notes = midi::generateMelody(generator, 0, false, 8, plan);
        // The final bar is left out because the melody is steered towards the tonic there, which
        // is not a tone of the chord on degree 2.
        for (int bar = 0; bar < 7; ++bar) {
            const int cls = pitchClass(notesOfBar(notes, bar)[0].pitch);
            chordTones += cls == 4 || cls == 7 || cls == 11;  // E minor triad in C major
            ++firsts;
        }
    }
    // There are 60 × 7 = 420 first notes, so more than 252 must be chord tones. An even choice
    // among seven degrees would give about 180.
    EXPECT_GT(chordTones, firsts * 6 / 10);
}

TEST(MidiVoices, ChordsVoiceLeadWithThreeOrFourTones) {
    const std::vector<int> degrees = {0, 3, 4, 0, 5, 1, 6, 0};
    for (bool minor : {false, true}) {
        const auto& scale = minor ? midi::kMinor : midi::kMajor;
        for (int key : {0, 6, 11}) {
            for (std::uint32_t seed = 0; seed < 25; ++seed) {
                std::mt19937 generator(seed);
                const auto notes = midi::generateChords(generator, key, minor, 8, planOf(degrees));
                for (int bar = 0; bar < 8; ++bar) {
                    const auto b = notesOfBar(notes, bar);
                    // Groups the tones that start together. The map keeps its keys in ascending
                    // order, so the onset list built from it can be compared with the patterns
                    // directly.
                    std::map<double, std::vector<MidiNote>> hits;
                    for (const MidiNote& n : b) hits[n.start - 4.0 * bar].push_back(n);
                    std::vector<double> onsets;
                    for (const auto& [onset, tones] : hits) onsets.push_back(onset);
                    const std::vector<std::vector<double>> patterns = {{0, 2.5}, {0.5, 2}, {0}};
                    ASSERT_TRUE(std::find(patterns.begin(), patterns.end(), onsets) != patterns.end());
                    // The length depends on the onset, and at onset 0 also on the rhythm: a single
                    // hit holds for 3.8 beats, while one followed by another at 2.5 stops after
                    // 1.75. The pattern check above ensures that at() finds its key.
                    const std::map<double, double> lengths = {
                        {0, onsets.size() == 1 ? 3.8 : 1.75}, {2.5, 1.05}, {0.5, 1.05}, {2, 1.4}};
                    std::vector<int> firstHit;
                    for (const auto& [onset, tones] : hits) {
                        ASSERT_TRUE(tones.size() == 3 || tones.size() == 4);
                        std::vector<int> pitches;
                        for (const MidiNote& n : tones) {
                            EXPECT_EQ(n.channel, 2);
                            EXPECT_GE(n.pitch, 48);
                            EXPECT_LE(n.pitch, 83);
                            EXPECT_NEAR(n.length, lengths.at(onset), 1e-12);
                            pitches.push_back(n.pitch);
                        }
                        if (firstHit.empty()) firstHit = pitches;
                        EXPECT_EQ(pitches, firstHit);  // both hits of a bar repeat the chord
                        std::set<int> classes;
                        for (int p : pitches) classes.insert(pitchClass(p));
                        std::set<int> expected;
                        for (std::size_t j = 0; j < pitches.size(); ++j) {
                            // Chord tones are stacked two scale steps apart from the bar's degree,
                            // one per sounding note, so a fourth note must be the seventh. Degree
                            // 4 in C major gives degrees 4, 6 and 8, which are G, B and D.
                            expected.insert(pitchClass(midi::degreePitch(
                                degrees[static_cast<std::size_t>(bar)] + 2 * static_cast<int>(j), key, scale)));
                        }
                        // Comparing sets of pitch classes accepts any inversion but rejects a
                        // doubled tone, which would leave one expected class missing.
                        EXPECT_EQ(classes, expected);
                    }
                    if (bar == 0) {
                        // The inversion whose lowest tone lies nearest to 55 opens the idea.
                        const int lowest = firstHit.front();
                        EXPECT_LE(std::abs(lowest - 55), 6) << "lowest " << lowest;
                    }
                }
            }
        }
    }
}

TEST(MidiVoices, FirstChordPicksTheInversionNearestTheMiddle) {
    // C major tonic triad from C3 (48): root position 48 (cost 7), first inversion 52 (cost 3),
    // second inversion 55 (cost 0). A major: A3 57 (cost 2) wins over 61 and 64.
    const struct {
        int key;
        int lowest;
    } cases[] = {{0, 55}, {9, 57}, {5, 53}};
    // Key 5 is a tie: root position starts at 53 and the first inversion at 57, both at distance 2
    // from 55. The expected 53 fixes that the root position wins.
    for (const auto& c : cases) {
        std::mt19937 generator(3);
        const auto notes = midi::generateChords(generator, c.key, false, 1, planOf({0}));
        // The first note is the lowest tone of the opening chord, so it identifies the inversion
        // that was chosen.
        EXPECT_EQ(notes.front().pitch, c.lowest) << c.key;
    }
}

}  // namespace
}  // namespace qrv
