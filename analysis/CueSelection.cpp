// The four loop cues of a deck: candidate starts, deterministic picks and the seeded reroll.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>

#include "analysis/Analysis.h"
#include "analysis/AnalysisStages.h"

namespace qrv {
namespace {

// Stops an absurd duration from making an unbounded bar grid; far beyond any real source.
constexpr std::size_t kMaxGridCandidates = std::size_t{1} << 16;

// A possible loop start on its way from CandidateList to chooseCues. The label decides the special
// picks, while score and sustain feed the weights of the remaining ones. Sustain is measured over
// the loop from the snapped start, not from the proposed one.
struct Candidate {
    double start = 0.0;
    double score = 0.0;
    std::string label;
    double sustain = 0.0;
};

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Gathers candidate starts, snapped to the downbeats or to the bar grid.
class CandidateList {
public:
    CandidateList(const AnalysisResult& analysis, double loopLength, double bar, double limit)
        : analysis_(analysis), loop_(loopLength), bar_(bar), limit_(limit) {
        const double o = analysis.gridOffset;
        offset_ = std::isfinite(o) && o > 0.0 ? o : 0.0;
        // NaN has no place in an ordering, so it would break both the sort and the binary search
        // that relies on it.
        for (double d : analysis.downbeats)
            if (!std::isnan(d)) downbeats_.push_back(d);
        std::sort(downbeats_.begin(), downbeats_.end());
        hasDownbeats_ = !analysis.downbeats.empty();
        // Checked once here because it walks all frames, while add needs the answer for each
        // accepted candidate.
        framesInOrder_ = analysis::framesInTimeOrder(analysis.frames);
    }

    double offset() const { return offset_; }

    // Rejects a start whose loop would not fit, moves the others to the nearest downbeat, or to
    // the bar grid if the analysis has no downbeats, and measures the steadiness there. The fit is
    // tested again after snapping, since a move to a later beat can push the end past the limit.
    void add(double x, const std::string& label, double score) {
        if (!std::isfinite(x) || x < -1e-8 || loop_ + x > limit_) return;
        x = std::max(x, 0.0);
        if (near(x)) return;
        double snapped = 0.0;
        if (!hasDownbeats_) {
            // With offset 0.5, a bar of 2 s and x = 3.7, q is round(1.6) = 2 and the start becomes
            // 4.5. A start ahead of the offset lands on the offset itself, because q is held at 0
            // or above.
            const double q = std::round((x - offset_) / bar_);
            snapped = std::max(0.0, q) * bar_ + offset_;
            if (loop_ + snapped > limit_) return;
        } else {
            if (!nearestDownbeat(x, snapped)) return;
            if (!std::isfinite(snapped) || snapped < 0.0 || loop_ + snapped > limit_ || near(snapped)) return;
        }
        if (!std::isfinite(score) || score < 0.0) score = 0.0;
        list_.push_back({snapped, std::min(score, 1.0), label,
                         analysis::sustainedScore(analysis_.frames, framesInOrder_, snapped, snapped + loop_)});
        starts_.insert(snapped);
    }

    std::vector<Candidate> take() {
        // Sorted by time so that index order is time order, which later gives the earlier start
        // the win on equal weights. The list is moved out, so empty() has to be asked first.
        std::stable_sort(list_.begin(), list_.end(),
                         [](const Candidate& a, const Candidate& b) { return a.start < b.start; });
        return std::move(list_);
    }

    bool empty() const { return list_.empty(); }

private:
    bool near(double x) const {
        // The search window is twice the tolerance so that rounding at its edges cannot hide a
        // match; the inner test applies the real 1e-6.
        for (auto it = starts_.lower_bound(x - 2e-6); it != starts_.end() && *it <= x + 2e-6; ++it)
            if (std::abs(*it - x) <= 1e-6) return true;
        return false;
    }

    // The downbeat nearest to x, the earlier one on ties.
    bool nearestDownbeat(double x, double& found) const {
        if (downbeats_.empty()) return false;
        auto it = std::lower_bound(downbeats_.begin(), downbeats_.end(), x);
        if (it == downbeats_.end()) {
            found = downbeats_.back();
        } else if (it == downbeats_.begin()) {
            found = *it;
        } else {
            const double later = *it;
            const double earlier = *(it - 1);
            found = later - x < x - earlier ? later : earlier;
        }
        return true;
    }

    const AnalysisResult& analysis_;
    double loop_;
    double bar_;
    double limit_;
    double offset_ = 0.0;
    bool hasDownbeats_ = false;
    bool framesInOrder_ = false;
    std::vector<double> downbeats_;
    std::multiset<double> starts_;
    std::vector<Candidate> list_;
};

// Uniform on [1e-6, 0.999999) from two 32-bit outputs of the generator.
double drawUniform(std::mt19937& generator) {
    const double low = static_cast<double>(static_cast<std::uint32_t>(generator() & 0xFFFFFFFFu));
    const double high = static_cast<double>(static_cast<std::uint32_t>(generator() & 0xFFFFFFFFu));
    double r = (low + high * 4294967296.0) / 18446744073709551616.0;
    if (r >= 1.0) r = std::nextafter(1.0, 0.0);
    // Staying clear of 0 and 1 keeps the logarithm taken in the reroll finite and non-zero, so the
    // division by it is defined.
    return 1e-6 + (0.999999 - 1e-6) * r;
}

double cosineSimilarity(const std::array<float, 12>& a, const std::array<float, 12>& b) {
    double dot = 0.0, na = 0.0, nb = 0.0;
    for (std::size_t j = 0; j < 12; ++j) {
        const double x = a[j];
        const double y = b[j];
        dot += x * y;
        na += x * x;
        nb += y * y;
    }
    if (!(na > 1e-12) || !(nb > 1e-12)) return 0.0;
    return dot / std::sqrt(na * nb);
}

}  // namespace

namespace analysis {

bool framesInTimeOrder(const std::vector<ChromaFrame>& frames) {
    for (std::size_t i = 1; i < frames.size(); ++i)
        if (!(frames[i].time >= frames[i - 1].time)) return false;  // NaN times count as disorder
    return frames.empty() || !std::isnan(frames[0].time);
}

double sustainedScore(const std::vector<ChromaFrame>& frames, bool inTimeOrder, double start, double end) {
    // In time order only the frames inside the window need visiting.
    auto first = frames.begin();
    if (inTimeOrder)
        first = std::lower_bound(frames.begin(), frames.end(), start,
                                 [](const ChromaFrame& f, double t) { return f.time < t; });
    std::size_t count = 0;
    double total = 0.0, squares = 0.0, similarity = 0.0, change = 0.0;
    std::size_t pairs = 0;
    const ChromaFrame* previous = nullptr;
    double previousLevel = 0.0;
    for (auto it = first; it != frames.end(); ++it) {
        const ChromaFrame& frame = *it;
        if (inTimeOrder && !(frame.time < end)) break;
        if (!(start <= frame.time && frame.time < end)) continue;
        const double level = std::isfinite(frame.rms) && frame.rms > 0.0f ? static_cast<double>(frame.rms) : 0.0;
        ++count;
        total += level;
        squares += level * level;
        if (previous) {
            similarity += cosineSimilarity(frame.chroma, previous->chroma);
            ++pairs;
            change += std::abs(level - previousLevel);
        }
        previous = &frame;
        previousLevel = level;
    }
    if (count == 0 || total < 1e-10) return 0.0;
    const double n = static_cast<double>(count);
    const double mean = total / n;
    const double deviation = std::sqrt(std::max(0.0, squares / n - mean * mean));
    // The parts weigh 0.55, 0.3 and 0.15, so constant level and unchanged harmony give 1. Two
    // frames with the same chroma and levels 0.2 and 0.4 have mean 0.3, deviation 0.1 and a change
    // of 0.2 in a total of 0.6, giving 0.55 + 0.225 + 0.1125 = 0.8875. A single frame has no pair
    // and cannot exceed 0.45.
    const double score = (pairs > 0 ? 0.55 * similarity / static_cast<double>(pairs) : 0.0) +
                         0.3 / (deviation / (mean + 1e-9) + 1.0) + 0.15 / (change / total + 1.0);
    if (!std::isfinite(score)) return 0.0;  // chroma from outside may hold NaN or infinities
    return std::min(1.0, std::max(0.0, score));
}

}  // namespace analysis

double sustainedScore(const AnalysisResult& analysis, double start, double end) {
    return analysis::sustainedScore(analysis.frames, analysis::framesInTimeOrder(analysis.frames), start, end);
}

// Gathers candidates from the sections, or from the downbeats or a plain bar grid if no section is
// accepted. Deterministic mode first tries to place a loop before a breakdown and the first drop;
// then both modes fill up to four slots one at a time by weight. Slots left over keep their
// Unavailable label and a score of 0.
std::array<Cue, 4> chooseCues(const AnalysisResult& analysis, double durationSeconds, int bars, bool chopAndScrew,
                              std::uint32_t seed, bool deterministic) {
    std::array<Cue, 4> slots;
    for (Cue& c : slots) c = {0.0, 0.0, "Unavailable: no distinct complete loop"};

    const double duration = std::isfinite(durationSeconds) && durationSeconds > 0.0 ? durationSeconds : 0.0;
    double bpm = std::isfinite(analysis.bpm) ? analysis.bpm : 120.0;
    bpm = std::min(std::max(bpm, 30.0), 300.0);
    const int barCount = std::clamp(bars, 1, 64);
    // Four beats of 60 / bpm seconds: 120 BPM gives bars of 2 s and a four-bar loop of 8 s.
    const double bar = 240.0 / bpm;
    const double loop = barCount * bar;
    const double limit = duration + 1e-7;
    if (loop > duration + 1e-8) {
        for (Cue& c : slots) c.label = "Unavailable: audio is shorter than requested loop";
        return slots;
    }

    CandidateList gather(analysis, loop, bar, limit);
    for (const Cue& section : analysis.sections) gather.add(section.start, section.label, section.score);
    if (gather.empty()) {
        if (!analysis.downbeats.empty()) {
            for (double d : analysis.downbeats) gather.add(d, "Fallback downbeat", 0.0);
        } else {
            const double o = gather.offset();
            for (std::size_t k = 0; k < kMaxGridCandidates; ++k) {
                const double time = o + static_cast<double>(k) * bar;
                if (!(duration + 1e-8 >= loop + time)) break;
                gather.add(time, "Fallback downbeat", 0.0);
            }
        }
        if (gather.empty()) return slots;
    }
    std::vector<Candidate> candidates = gather.take();
    const std::size_t count = candidates.size();

    std::vector<std::size_t> picked;
    std::vector<bool> taken(count, false);
    const char* suffix = chopAndScrew ? " / sustained screw heuristic" : "";
    auto place = [&](std::size_t index, const char* label) {
        // The number of picks so far is the slot index, so the order of calls decides the order of
        // the cues, and the index has to be read before push_back.
        Cue& slot = slots[picked.size()];
        slot.start = candidates[index].start;
        slot.score = candidates[index].score;
        slot.label = std::string(label) + suffix;
        picked.push_back(index);
        taken[index] = true;
    };

    if (deterministic) {
        for (const Cue& section : analysis.sections) {
            if (!contains(section.label, "Breakdown boundary") || !(section.start - loop >= -1e-6)) continue;
            // The loop should end where the breakdown starts: with an 8 s loop and a breakdown at
            // 24 s the target is 16 s. Only the first breakdown that leaves room for a whole loop
            // is considered.
            const double target = section.start - loop;
            std::size_t nearest = 0;
            for (std::size_t i = 1; i < count; ++i)
                if (std::abs(candidates[i].start - target) < std::abs(candidates[nearest].start - target)) nearest = i;
            // The nearest candidate can lie after the target, and its loop would then run into the
            // breakdown.
            if (candidates[nearest].start + loop <= section.start + 1e-6) place(nearest, "Before strongest breakdown");
            break;
        }
        std::size_t drop = count;
        for (std::size_t i = 0; i < count; ++i)
            if (contains(candidates[i].label, "First drop")) {
                drop = i;
                break;
            }
        if (drop < count) {
            if (picked.empty() && count >= 2) {
                std::size_t strongest = count;
                for (std::size_t i = 0; i < count; ++i)
                    if (i != drop && (strongest == count || candidates[i].score > candidates[strongest].score))
                        strongest = i;
                place(strongest, "Strong loop");
            }
            if (!taken[drop]) place(drop, "First strong drop (estimate)");
        }
    }

    const std::size_t wanted = std::min<std::size_t>(count, 4);
    std::mt19937 generator(seed ^ (chopAndScrew ? 0x71C4B3A9u : 0x045D9F3Bu));
    const double spacingUnit = std::max(loop, bar);
    const char* fillLabel = chopAndScrew ? "Sustained phrase" : deterministic ? "Selected phrase" : "Rerolled downbeat";
    while (picked.size() < wanted) {
        std::size_t choice = count;
        double bestWeight = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            if (taken[i]) continue;
            const Candidate& c = candidates[i];
            double spacing = 1.0;
            if (!picked.empty()) {
                double closest = std::numeric_limits<double>::infinity();
                for (std::size_t p : picked) closest = std::min(closest, std::abs(c.start - candidates[p].start));
                // Reaches 1 when the closest pick is a whole loop away; below that the loops
                // overlap and the weight shrinks.
                spacing = std::min(1.0, closest / spacingUnit);
            }
            const double base = chopAndScrew ? 0.25 * c.score + 0.15 + 0.6 * c.sustain : 0.9 * c.score + 0.1;
            // At half a loop's distance and a score of 0.5, this gives (0.39 + 0.22) * 0.55 =
            // 0.3355 without chopAndScrew. The constant parts keep close or zero-score candidates
            // above zero, so they can still fill a slot.
            double weight = (0.78 * spacing + 0.22) * base;
            if (!deterministic) {
                // Current cues are held back only if there are more candidates than slots;
                // otherwise they are needed anyway.
                if (count > 4)
                    for (const Cue& current : analysis.cues)
                        if (current.score > 0.0 && std::abs(current.start - c.start) <= 1e-6) weight *= 0.38;
                // Dividing by an exponentially distributed draw and taking the largest value picks
                // a candidate with a chance nearly proportional to its weight.
                weight = weight / -std::log(drawUniform(generator));
            }
            if (choice == count || weight > bestWeight) {
                choice = i;
                bestWeight = weight;
            }
        }
        place(choice, fillLabel);
    }
    return slots;
}

}  // namespace qrv
