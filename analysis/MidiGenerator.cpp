// A MIDI idea: arguments, the seed mixed from both decks' harmony, the chord plan and the voice.
#include "analysis/MidiGenerator.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "analysis/MidiParts.h"

namespace qrv {
namespace {

using midi::BarPlan;
using midi::Context;
using midi::Weights;

// Builds a MIDI pattern that can be repeated from the same inputs. Both analyses become contexts,
// whose rounded values are hashed and combined with the category and the caller's seed to start
// one generator. That generator first draws a chord degree for each bar and then feeds the bass,
// melody or chord voice, so the order of draws is part of the result. Key, mode and tempo stay out
// of the seed, so changing them leaves the chord plan as it is.
constexpr std::array<const char*, 3> kCategoryWords = {"Bass", "Melody", "Chords"};

// FNV-1a over whole 32-bit words, so the seed follows what the decks hold.
class WordHash {
public:
    void mix(std::uint32_t word) { value_ = (value_ ^ word) * 16777619u; }
    // Rounds halves away from zero and mixes the result as a two's-complement word.
    void mixRounded(double x) {
        // Clamping first keeps llround and the narrowing cast within 32 bits; a non-finite value
        // counts as 0.
        const long long rounded = std::isfinite(x) ? std::llround(std::clamp(x, -2147483648.0, 2147483647.0)) : 0;
        mix(static_cast<std::uint32_t>(static_cast<std::int32_t>(rounded)));
    }
    std::uint32_t value() const { return value_; }

private:
    std::uint32_t value_ = 2166136261u;
};

void hashContext(WordHash& hash, const Context& context, int bars) {
    hash.mix(context.analysed ? 1u : 0u);
    for (double w : context.degreeWeights) hash.mixRounded(w * 65535.0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(bars); ++i) {
        // Rounding to a fixed step hides tiny differences: a weight of 0.25 becomes round(1023.75)
        // = 1024.
        for (double w : context.barWeights[i]) hash.mixRounded(w * 4095.0);
        hash.mixRounded(context.barEnergy[i] * 1023.0);
    }
}

// Blends the two decks bar by bar and chooses a chord degree for every bar.
BarPlan planBars(const Context& a, const Context& b, int bars, std::mt19937& generator) {
    BarPlan plan;
    plan.degrees.resize(static_cast<std::size_t>(bars));
    plan.weights.resize(static_cast<std::size_t>(bars));
    plan.energy.resize(static_cast<std::size_t>(bars));
    // The first bar is weighed as if degree 0 had just sounded.
    int prev = 0;
    for (int i = 0; i < bars; ++i) {
        const auto bar = static_cast<std::size_t>(i);
        double wA = 0.5;
        double wB = 0.5;
        if (a.analysed && b.analysed) {
            // With two analysed decks the lead alternates, a in even bars and b in odd ones.
            wA = i % 2 == 0 ? 0.58 : 0.42;
            wB = 1.0 - wA;
        } else if (a.analysed) {
            wA = 1.0;
            wB = 0.0;
        } else if (b.analysed) {
            wA = 0.0;
            wB = 1.0;
        }
        Weights& w = plan.weights[bar];
        for (std::size_t k = 0; k < 7; ++k) w[k] = wA * a.barWeights[bar][k] + wB * b.barWeights[bar][k];
        plan.energy[bar] = wA * a.barEnergy[bar] + wB * b.barEnergy[bar];

        // Triads that sound strongly are preferred; repeating the last chord less, moving by a
        // fourth or fifth more, and the leading-tone chord least.
        Weights chordWeights{};
        for (int k = 0; k < 7; ++k) {
            const double t = 1.35 * w[static_cast<std::size_t>(k)] + 0.72 * w[static_cast<std::size_t>((k + 2) % 7)] +
                             0.95 * w[static_cast<std::size_t>((k + 4) % 7)] + 0.03;
            double step = 1.0;
            if (k == prev) {
                step = 0.72;
            } else if (k == (prev + 3) % 7 || k == (prev + 4) % 7) {
                step = 1.18;
            }
            // The power widens the gaps: a t twice as large weighs about 4.6 times as much. The
            // 0.03 in t keeps silent degrees possible.
            chordWeights[static_cast<std::size_t>(k)] = std::pow(t, 2.2) * step;
        }
        chordWeights[6] *= 0.56;

        int degree = midi::weighted(chordWeights, generator);
        // uniformDraw gives 0..3, so at least three openings in four are expected on degree 0. The
        // extra draw happens in bar 0 only, and moving it would shift the later draws.
        if (i == 0 && midi::uniformDraw(generator, 3) != 0) degree = 0;
        if (bars > 3 && i == bars - 1) degree = 0;
        plan.degrees[bar] = degree;
        // Taken after the overrides, so the next bar is weighed against the chord really used.
        prev = degree;
    }
    return plan;
}

std::string patternName(MidiCategory category, int key, bool minor, int bars) {
    return std::string("QRV ") + kCategoryWords[static_cast<std::size_t>(category)] + " - " +
           kNoteNames[static_cast<std::size_t>(key)] + (minor ? " minor" : " major") + " - " + std::to_string(bars) +
           " bars";
}

}  // namespace

MidiPattern generateMidi(const AnalysisResult* analysisA, const AnalysisResult* analysisB, MidiCategory category,
                         int key, bool minor, double tempo, int bars, std::uint32_t seed) {
    const int categoryIndex = static_cast<int>(category);
    // Has to come before patternName, which uses the category as an array index.
    if (categoryIndex < 0 || categoryIndex > 2) throw std::invalid_argument("Unknown MIDI category");

    const int k = ((key % 12) + 12) % 12;
    const int n = std::clamp(bars, 1, 64);
    double bpm = std::isfinite(tempo) ? std::max(tempo, 40.0) : 120.0;
    bpm = std::min(bpm, 240.0);

    const Context contextA = midi::contextFor(analysisA, n);
    const Context contextB = midi::contextFor(analysisB, n);

    WordHash hash;
    hashContext(hash, contextA, n);
    hashContext(hash, contextB, n);
    const std::uint32_t mixed = (static_cast<std::uint32_t>(categoryIndex + 1) * 2654435769u) ^ seed ^ hash.value();
    std::mt19937 generator(mixed);

    const BarPlan plan = planBars(contextA, contextB, n, generator);

    MidiPattern pattern;
    pattern.name = patternName(category, k, minor, n);
    pattern.bpm = bpm;
    pattern.bars = n;
    switch (category) {
        case MidiCategory::Bass: pattern.notes = midi::generateBass(generator, k, minor, n, plan); break;
        case MidiCategory::Melody: pattern.notes = midi::generateMelody(generator, k, minor, n, plan); break;
        case MidiCategory::Chords: pattern.notes = midi::generateChords(generator, k, minor, n, plan); break;
    }
    // Notes with equal start and pitch keep the order the voice gave them, so the outcome does not
    // depend on the sort's internals.
    std::stable_sort(pattern.notes.begin(), pattern.notes.end(), [](const MidiNote& x, const MidiNote& y) {
        if (x.start != y.start) return x.start < y.start;
        return x.pitch < y.pitch;
    });
    return pattern;
}

}  // namespace qrv
