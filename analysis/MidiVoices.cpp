// The bass, melody and chord voices that turn a bar plan into notes.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "analysis/MidiParts.h"

namespace qrv::midi {
namespace {

// Onsets of one 4/4 bar, in beats.
struct Rhythm {
    // Only the first count entries are onsets. The rest are zeros left by the shorter
    // initializers, so loops must stop at count. Real onsets ascend within a row, because the
    // voices subtract neighbours to get note lengths.
    std::array<double, 6> onsets;
    int count;
};

// The row is picked with a draw of 0..5, so adding or removing a row means changing that draw as
// well. Only the rows ending at 3.25 or 3.5 can lead into the next bar.
constexpr std::array<Rhythm, 6> kBassRhythms = {{
    {{0, 1.5, 2, 3.5}, 4},
    {{0, 0.75, 2, 2.75, 3.5}, 5},
    {{0, 1, 2.5, 3.25}, 4},
    {{0, 1.75, 2.5}, 3},
    {{0, 0.5, 1.5, 2, 3}, 5},
    {{0, 2, 3, 3.5}, 4},
}};

// Two rows start after the bar line, so the first note of a melody bar is not necessarily on the
// beat.
constexpr std::array<Rhythm, 6> kMelodyRhythms = {{
    {{0, 0.5, 1.5, 2.5, 3}, 5},
    {{0.5, 1, 1.75, 2.5, 3.5}, 5},
    {{0, 1, 2, 2.75, 3.5}, 5},
    {{0, 0.75, 1.5, 2, 3.25}, 5},
    {{0.25, 1.5, 2.5, 3}, 4},
    {{0, 1.5, 2, 2.5, 3, 3.5}, 6},
}};

const Scale& scaleFor(bool minor) { return minor ? kMinor : kMajor; }

// Moves by whole octaves, so the pitch class survives: 52 folded into 30..50 becomes 40. The range
// must span at least 12 pitches, or the second loop could push the result back above hi.
int foldInto(int pitch, int lo, int hi) {
    while (pitch > hi) pitch -= 12;
    while (pitch < lo) pitch += 12;
    return pitch;
}

// The energy part is truncated before the adjustment is added: energy 0.5 with scale 24 and offset
// 78 gives 90, and an adjustment of 12 makes 102. The lower limit is 1 because the file writer
// rejects velocity 0.
int velocityFrom(double energy, double scale, double offset, int adjustment) {
    return std::clamp(static_cast<int>(scale * energy + offset) + adjustment, 1, 127);
}

// Degrees wrap around the octave, so 0 and 6 are one step apart, not six. Adding 7 before the
// second remainder corrects C++'s negative remainders; the result is 0..3.
int circularDistance(int a, int b) {
    const int forward = ((a - b) % 7 + 7) % 7;
    const int backward = ((b - a) % 7 + 7) % 7;
    return std::min(forward, backward);
}

// Adds a note at onset `onset` of bar `bar` unless it would start outside the idea; it is cut at
// the idea's end.
void makeNote(std::vector<MidiNote>& notes, int bar, int bars, double onset, double wanted, int pitch, int velocity,
              int channel) {
    const double start = 4.0 * bar + onset;
    const double remaining = 4.0 * bars - start;
    // The caller has already spent its draws for this note, so dropping it does not disturb the
    // random sequence.
    if (start < 0.0 || remaining <= 0.0 || wanted <= 0.0) return;
    notes.push_back(MidiNote{start, std::min(wanted, remaining), pitch, velocity, channel});
}

}  // namespace

// The order and number of draws are part of the result: adding, removing or moving one changes
// what follows for the same seed. The plan needs at least bars entries in degrees and energy.
std::vector<MidiNote> generateBass(std::mt19937& generator, int key, bool minor, int bars, const BarPlan& plan) {
    const Scale& scale = scaleFor(minor);
    std::vector<MidiNote> notes;
    for (int i = 0; i < bars; ++i) {
        const auto bar = static_cast<std::size_t>(i);
        const Rhythm& rhythm = kBassRhythms[static_cast<std::size_t>(uniformDraw(generator, 5))];
        const int m = rhythm.count;
        const auto& o = rhythm.onsets;
        int degree = plan.degrees[bar];
        for (int j = 0; j < m; ++j) {
            const auto onset = static_cast<std::size_t>(j);
            // The last note of a bar may lead by a scale step into the next bar's root.
            if (j == m - 1 && o[onset] >= 3.25 && i + 1 < bars && uniformDraw(generator, 2) != 0) {
                const int next = plan.degrees[bar + 1];
                // Steps down or up with equal chance. A next root of 0 can give degree -1, and 6
                // can give 7, so the value may lie outside 0..6.
                degree = uniformDraw(generator, 1) == 1 ? next - 1 : next + 1;
            }
            // In A (key 9) the tonic is 45 and stays, while the fifth at 52 folds down to 40.
            int pitch = foldInto(degreePitch(degree, key + 36, scale), 30, 50);
            double wanted = 0.0;
            int accent = 0;
            if (j == 0) {
                const double gap = m > 1 ? o[1] - o[0] : 4.0 - o[0];
                wanted = std::max(gap * 0.88, 0.12);
                accent = 7;
            } else {
                // The draw comes first in the condition, so it is spent whatever the pitch. The
                // jump happens after folding and can reach 55, above the fold's limit of 50.
                if (uniformDraw(generator, 5) == 0 && pitch <= 43) pitch += 12;
                // The last note measures its gap to the bar line: an onset of 3.5 leaves 0.5 beats
                // and a length of 0.36.
                const double gap = j + 1 < m ? o[onset + 1] - o[onset] : 4.0 - o[onset];
                wanted = std::max(gap * 0.72, 0.12);
                accent = -5;
            }
            const int spread = uniformDraw(generator, 10);
            // Subtracting 5 centres the 0..10 spread on zero. At energy 1 the first note lands
            // between 104 and 114.
            const int velocity = velocityFrom(plan.energy[bar], 24.0, 78.0, accent + spread - 5);
            makeNote(notes, i, bars, o[onset], wanted, pitch, velocity, 0);
            if (j + 1 < m) {
                degree = plan.degrees[bar];
                // Prepares the degree of the following note: the root, or one time in four the
                // fifth, four scale steps up. Nothing is drawn after the last note, and each bar
                // opens on its own root.
                if (uniformDraw(generator, 3) == 0) degree = plan.degrees[bar] + 4;
            }
        }
    }
    return notes;
}

std::vector<MidiNote> generateMelody(std::mt19937& generator, int key, bool minor, int bars, const BarPlan& plan) {
    const Scale& scale = scaleFor(minor);
    std::vector<MidiNote> notes;
    // The line starts as if the fifth had just sounded. The value carries over bar lines, so
    // melodic closeness spans the whole idea.
    int prev = 4;
    for (int i = 0; i < bars; ++i) {
        const auto bar = static_cast<std::size_t>(i);
        const Rhythm& rhythm = kMelodyRhythms[static_cast<std::size_t>(uniformDraw(generator, 5))];
        const int m = rhythm.count;
        const auto& o = rhythm.onsets;
        const int root = plan.degrees[bar];
        const int third = (root + 2) % 7;
        const int fifth = (root + 4) % 7;
        const int phrasePlace = i % 4;
        for (int j = 0; j < m; ++j) {
            const auto onset = static_cast<std::size_t>(j);
            const bool chordAccent = j == 0 || o[onset] == 2.0;
            Weights w{};
            for (int k = 0; k < 7; ++k) {
                const auto degree = static_cast<std::size_t>(k);
                // Nearby degrees are favoured: the factor falls from 1.9 for a repeat to 0.91 at
                // the largest distance, 3, and so stays positive. The added 0.06 keeps a degree
                // with no weight in this bar selectable.
                w[degree] = (1.9 - 0.33 * circularDistance(k, prev)) * (plan.weights[bar][degree] + 0.06);
                if (chordAccent && (k == root || k == third || k == fifth)) w[degree] *= 2.3;
            }
            // Also drawn for the closing note, whose pitch ignores it, so the number of outputs
            // used per note does not depend on that case.
            const int d = weighted(w, generator);
            prev = d;

            int pitch = 0;
            if (i == bars - 1 && j == m - 1) {
                // The idea always ends on the tonic.
                pitch = key + 60;
                if (phrasePlace == 2) {
                    pitch = key + 72;
                } else if (j > 1 && uniformDraw(generator, 4) == 0) {
                    pitch = key + 72;
                }
                prev = 0;
            } else {
                // The third bar of every four is raised an octave without a draw; elsewhere a note
                // after the second has one chance in five. Pitches over 84 then come back down, so
                // 94 ends at 82.
                pitch = degreePitch(d, key + 60, scale);
                if (phrasePlace == 2) {
                    pitch += 12;
                } else if (j > 1 && uniformDraw(generator, 4) == 0) {
                    pitch += 12;
                }
                while (pitch > 84) pitch -= 12;
            }

            const double next = j + 1 < m ? o[onset + 1] : 4.0;
            // The top two bits are all zero one time in four, which gives a shorter, detached
            // note.
            const double factor = (nextWord(generator) >> 30) == 0 ? 0.55 : 0.87;
            const int spread = uniformDraw(generator, 14);
            const double wanted = std::max((next - o[onset]) * factor, 0.12);
            const int velocity = velocityFrom(plan.energy[bar], 22.0, 65.0, (j == 0 ? 8 : 0) + spread - 7);
            makeNote(notes, i, bars, o[onset], wanted, std::max(pitch, 0), velocity, 1);
        }
    }
    return notes;
}

std::vector<MidiNote> generateChords(std::mt19937& generator, int key, bool minor, int bars, const BarPlan& plan) {
    const Scale& scale = scaleFor(minor);
    std::vector<MidiNote> notes;
    std::vector<int> previous;
    for (int i = 0; i < bars; ++i) {
        const auto bar = static_cast<std::size_t>(i);
        // Drawn once per bar, before the inversions compete, so all candidates have the same
        // number of tones.
        const int tones = uniformDraw(generator, 3) == 0 ? 4 : 3;

        // The inversion nearest to the previous chord (to the middle of the range for the first).
        std::vector<int> best;
        int bestCost = 0;
        for (int inversion = 0; inversion < 3; ++inversion) {
            std::vector<int> candidate;
            for (int j = 0; j < tones; ++j) {
                // Stacks every second scale degree, then lifts the lowest tones by an octave, one
                // per inversion step. Folding can reorder them, which is why the candidate is
                // sorted before voices are compared.
                int pitch = degreePitch(plan.degrees[bar] + 2 * j, key + 48, scale);
                if (j < inversion) pitch += 12;
                candidate.push_back(foldInto(pitch, 48, 83));
            }
            std::sort(candidate.begin(), candidate.end());
            int cost = 0;
            if (previous.empty()) {
                cost = std::abs(candidate.front() - 55);
            } else {
                // Voices are paired from the bottom up. When a three-note chord meets a four-note
                // one, the extra top note costs nothing.
                const std::size_t shared = std::min(candidate.size(), previous.size());
                for (std::size_t j = 0; j < shared; ++j) cost += std::abs(candidate[j] - previous[j]);
            }
            // The strict comparison keeps the lower inversion on a tie.
            if (best.empty() || cost < bestCost) {
                best = candidate;
                bestCost = cost;
            }
        }

        // Values 2 and 3 both give one held chord of 3.8 beats, so half the bars are sustained on
        // average. Pattern 0 hits at 0 and 2.5 with lengths 1.75 and 1.05.
        const int hitPattern = uniformDraw(generator, 3);
        std::vector<std::pair<double, double>> hits;  // onset, wanted length
        if (hitPattern == 0 || hitPattern == 1) {
            const double h1 = hitPattern == 0 ? 0.0 : 0.5;
            const double h2 = hitPattern == 0 ? 2.5 : 2.0;
            hits = {{h1, (h2 - h1) * 0.7}, {h2, (4.0 - h2) * 0.7}};
        } else {
            hits = {{0.0, (4.0 - 0.0) * 0.95}};
        }

        for (const auto& [onset, wanted] : hits) {
            for (std::size_t j = 0; j < best.size(); ++j) {
                // Each chord tone draws its own velocity, and the lowest gets 5 extra.
                const int spread = uniformDraw(generator, 8);
                const int velocity = velocityFrom(plan.energy[bar], 24.0, 60.0, (j == 0 ? 5 : 0) + spread - 4);
                makeNote(notes, i, bars, onset, wanted, std::clamp(best[j], 0, 127), velocity, 2);
            }
        }
        previous = best;
    }
    return notes;
}

}  // namespace qrv::midi
