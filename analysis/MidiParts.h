// Building blocks shared by the MIDI units: harmonic contexts, the random draws, the voices and the
// file encoding. Only the MIDI sources and their tests include this header.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "shared/Types.h"

namespace qrv::midi {

using Weights = std::array<double, 7>;
using Scale = std::array<int, 7>;

inline constexpr Scale kMajor = {0, 2, 4, 5, 7, 9, 11};
inline constexpr Scale kMinor = {0, 2, 3, 5, 7, 8, 10};
inline constexpr Weights kDefaultDegreeWeights = {0.34, 0.08, 0.19, 0.08, 0.21, 0.06, 0.04};

// One deck condensed for an idea: how strongly each scale degree of the track's own key sounds,
// over the whole track and per bar, and how loud each bar is against the track.
struct Context {
    Weights degreeWeights = kDefaultDegreeWeights;
    std::vector<Weights> barWeights;
    std::vector<double> barEnergy;
    bool analysed = false;
};

// What a voice receives for each bar of the idea.
struct BarPlan {
    std::vector<int> degrees;
    std::vector<Weights> weights;
    std::vector<double> energy;
};

// The scale degree (0..6) whose step lies nearest to rel semitones (0..11) above the tonic.
int degreeOfInterval(int rel, const Scale& scale);

// The harmonic context of a deck (null: the default context) over `bars` bars (1..64).
Context contextFor(const AnalysisResult* analysis, int bars);

// One 32-bit output of the generator.
std::uint32_t nextWord(std::mt19937& generator);

// A uniform integer 0..b by multiply-and-reject.
int uniformDraw(std::mt19937& generator, std::uint32_t b);

// An index 0..6 chosen in proportion to the weights; always takes exactly two outputs.
int weighted(const Weights& weights, std::mt19937& generator);

// Degree d of the scale as a pitch above base; degree 7 is the tonic an octave up.
int degreePitch(int degree, int base, const Scale& scale);

std::vector<MidiNote> generateBass(std::mt19937& generator, int key, bool minor, int bars, const BarPlan& plan);
std::vector<MidiNote> generateMelody(std::mt19937& generator, int key, bool minor, int bars, const BarPlan& plan);
std::vector<MidiNote> generateChords(std::mt19937& generator, int key, bool minor, int bars, const BarPlan& plan);

// Appends the MIDI variable-length quantity of value (at most 2^28 - 1).
void appendVariable(std::vector<std::uint8_t>& bytes, std::uint32_t value);

// The complete file for a pattern; throws for an invalid pattern.
std::vector<std::uint8_t> midiFileBytes(const MidiPattern& pattern);

}  // namespace qrv::midi
