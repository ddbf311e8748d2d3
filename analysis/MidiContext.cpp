// Harmonic contexts of the decks and the two random draws every MIDI idea is built from.
#include <algorithm>
#include <cmath>

#include "analysis/MidiParts.h"

namespace qrv::midi {
namespace {

// Turns an analysis into scale-degree weights and an energy value for each bar, and supplies the
// random draws. contextFor sums the chroma frames by scale degree, once over the track and once
// for each bar, and mixes the two. Results start from defaults, so a null analysis, a silent track
// or an empty bar still yields usable numbers. The draws take whole words from a shared generator,
// so their number and order decide the outcomes that follow.
int positiveModulo(int value, int modulus) { return ((value % modulus) + modulus) % modulus; }

// Degree sums of a set of frames, with how many frames counted and their total strength.
struct FrameSums {
    Weights sums{};
    int count = 0;
    double strength = 0.0;
};

// Spreads one frame's strength over the degrees in proportion to its chroma. Silent frames and
// frames without usable chroma do not count.
void addFrame(FrameSums& into, const ChromaFrame& frame, int tonic, const Scale& scale) {
    const double rms = frame.rms;
    if (!std::isfinite(rms)) return;
    const double strength = std::sqrt(std::max(rms, 0.0));
    if (strength < 1e-8) return;
    std::array<double, 12> chroma{};
    double total = 0.0;
    for (int i = 0; i < 12; ++i) {
        const double c = frame.chroma[static_cast<std::size_t>(i)];
        chroma[static_cast<std::size_t>(i)] = std::isfinite(c) && c > 0.0 ? c : 0.0;
        total += chroma[static_cast<std::size_t>(i)];
    }
    if (total < 1e-9) return;
    for (int i = 0; i < 12; ++i) {
        // Adding 12 keeps the value non-negative: with tonic 7, pitch class 2 is (12 - 7 + 2) % 12
        // = 7 semitones up.
        const int degree = degreeOfInterval((12 - tonic + i) % 12, scale);
        into.sums[static_cast<std::size_t>(degree)] += chroma[static_cast<std::size_t>(i)] * strength / total;
    }
    ++into.count;
    into.strength += strength;
}

// Replaces unusable sums by 0 and returns their total.
double cleanSums(Weights& sums) {
    double total = 0.0;
    for (double& s : sums) {
        if (!std::isfinite(s) || s <= 0.0) s = 0.0;
        total += s;
    }
    return total;
}

}  // namespace

// Compares around the octave circle, so an interval of 0 and a step of 11 are 1 apart, not 11.
int degreeOfInterval(int rel, const Scale& scale) {
    int best = 0;
    int bestDistance = 13;
    for (int degree = 0; degree < 7; ++degree) {
        const int step = scale[static_cast<std::size_t>(degree)];
        const int distance = std::min(positiveModulo(step - rel, 12), positiveModulo(rel - step, 12));
        if (distance < bestDistance) {  // strict: a tie keeps the lower degree
            best = degree;
            bestDistance = distance;
        }
    }
    return best;
}

Context contextFor(const AnalysisResult* analysis, int bars) {
    const auto barCount = static_cast<std::size_t>(std::max(bars, 0));
    Context context;
    context.barWeights.assign(barCount, context.degreeWeights);
    context.barEnergy.assign(barCount, 0.5);
    if (analysis == nullptr) return context;

    context.analysed = true;
    const int tonic = positiveModulo(analysis->key, 12);
    const Scale& scale = analysis->minor ? kMinor : kMajor;

    FrameSums track;
    for (const ChromaFrame& frame : analysis->frames) addFrame(track, frame, tonic, scale);
    if (track.count == 0) return context;

    const double trackTotal = cleanSums(track.sums);
    if (trackTotal >= 1e-12) {
        for (std::size_t k = 0; k < 7; ++k) context.degreeWeights[k] = track.sums[k] / trackTotal;
    }
    context.barWeights.assign(barCount, context.degreeWeights);

    double tempo = analysis->bpm;
    if (!std::isfinite(tempo)) tempo = 120.0;
    tempo = std::clamp(tempo, 30.0, 300.0);
    const double barLength = 240.0 / tempo;

    // back() needs at least one frame, which the count check above guarantees.
    const double lastTime = analysis->frames.back().time;
    // The extra 0.1 s lets the last frame fall inside a window that excludes its end.
    const double trackLength = (std::isfinite(lastTime) && lastTime > 0.0 ? lastTime : 0.0) + 0.1;

    const Cue& firstCue = analysis->cues[0];
    double origin = firstCue.score > 0.0 ? firstCue.start : analysis->gridOffset;
    origin = std::isfinite(origin) ? std::clamp(origin, 0.0, std::max(0.0, trackLength - 0.1)) : 0.0;

    const double meanStrength = track.strength / track.count;

    for (std::size_t i = 0; i < barCount; ++i) {
        double t0 = static_cast<double>(i) * barLength + origin;
        // Bars beyond the end of the track take their harmony from its start again.
        if (t0 >= trackLength && trackLength > 0.1) t0 = std::fmod(t0, trackLength);
        const double t1 = std::min(t0 + barLength, trackLength);

        FrameSums bar;
        for (const ChromaFrame& frame : analysis->frames) {
            if (t0 <= frame.time && frame.time < t1) addFrame(bar, frame, tonic, scale);
        }
        // A bar without usable frames keeps the track's weights and an energy of 0.5.
        if (bar.count == 0) continue;

        const double barTotal = cleanSums(bar.sums);
        for (std::size_t k = 0; k < 7; ++k) {
            const double part = barTotal >= 1e-12 ? (bar.sums[k] / barTotal) * 0.7 : 0.7 * kDefaultDegreeWeights[k];
            // A bar is 30 % track and 70 % its own harmony: 0.2 and 0.4 give 0.06 + 0.28 = 0.34.
            context.barWeights[i][k] = 0.3 * context.degreeWeights[k] + part;
        }
        // A bar as strong as the track's mean gets 0.5, and one twice as strong reaches the cap of
        // 1.
        const double energy = ((bar.strength / bar.count) / std::max(meanStrength, 1e-9)) * 0.5;
        context.barEnergy[i] = std::clamp(energy, 0.1, 1.0);
    }
    return context;
}

std::uint32_t nextWord(std::mt19937& generator) {
    // The engine's result type is wider than 32 bits on some platforms; its values are not.
    return static_cast<std::uint32_t>(generator() & 0xFFFFFFFFu);
}

// Returns 0..b inclusive with equal chances, using the high half of word times range. For b = 3
// the word 0x80000000 times 4 is 2^33, whose high half is 2. Where the range does not divide 2^32,
// products with a low half under the remainder are redrawn, as they would favour some results.
int uniformDraw(std::mt19937& generator, std::uint32_t b) {
    const std::uint64_t range = static_cast<std::uint64_t>(b) + 1;
    std::uint64_t product = static_cast<std::uint64_t>(nextWord(generator)) * range;
    auto low = static_cast<std::uint32_t>(product);
    if (low < range) {
        const auto threshold = static_cast<std::uint32_t>((std::uint64_t{1} << 32) % range);
        while (low < threshold) {
            product = static_cast<std::uint64_t>(nextWord(generator)) * range;
            low = static_cast<std::uint32_t>(product);
        }
    }
    return static_cast<int>(product >> 32);
}

int weighted(const Weights& weights, std::mt19937& generator) {
    double total = 0.0;
    for (double w : weights) total += w;
    std::array<double, 7> cumulative{};
    double running = 0.0;
    for (std::size_t k = 0; k < 6; ++k) {
        running += weights[k] / total;
        cumulative[k] = running;
    }
    // Rounding can leave the sum just under 1; the fixed last entry makes sure a large u still
    // finds a degree.
    cumulative[6] = 1.0;

    // The low word is drawn first; swapping the two draws would change the ideas a given seed
    // produces.
    const double low = nextWord(generator);
    const double high = nextWord(generator);
    double u = (low + high * 4294967296.0) * 0x1p-64;
    if (u >= 1.0) u = 0x1.fffffffffffffp-1;

    // Lower-bound search; a NaN running sum never compares as below u.
    std::size_t first = 0;
    std::size_t length = cumulative.size();
    while (length > 0) {
        const std::size_t half = length / 2;
        const std::size_t middle = first + half;
        if (cumulative[middle] < u) {
            first = middle + 1;
            length -= half + 1;
        } else {
            length = half;
        }
    }
    return static_cast<int>(std::min<std::size_t>(first, 6));
}

int degreePitch(int degree, int base, const Scale& scale) {
    // Rounds the octave down, so degree -1 is octave -1 with scale entry 6, and degree 9 is octave
    // 1 with entry 2.
    const int octave = degree >= 0 ? degree / 7 : -((-degree + 6) / 7);
    return base + 12 * octave + scale[static_cast<std::size_t>(positiveModulo(degree, 7))];
}

}  // namespace qrv::midi
