// Small shapes shared by the effect units (not part of the public interface).
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

#include "audio/effects/Effects.h"
#include "audio/effects/LaneCos.h"
#include "audio/effects/LaneTanh.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qrv::effect_shapes {

using Frame = Effects::Frame;

inline constexpr double kTwoPi = 2.0 * std::numbers::pi;
inline constexpr float kSkip = 0.000001f;  // a macro or build at or below this is off
inline constexpr float kReverbFlushBelow = 1e-20f;  // a reverb line's damped value below this is 0

inline float softClip(float v) { return v / (0.35f * std::fabs(v) + 1.0f); }

inline double smoothstep(double e) {
    e = std::clamp(e, 0.0, 1.0);
    return (3.0 - 2.0 * e) * e * e;
}

// smoothstep(edge / width) for a width above 0, without the division where the result is 1: for
// positive doubles the quotient rounds to 1 or more exactly when edge >= width.
inline double smoothEdge(double edge, double width) { return edge >= width ? 1.0 : smoothstep(edge / width); }

// std::floor, std::round and std::fmod below give exactly the library's results, the sign of a
// zero included, without a library call per sample (the build targets plain x86-64, where these
// are calls rather than single instructions).

inline double floorOf(double v) {
    if (!(std::fabs(v) < 4503599627370496.0)) return std::floor(v);  // 2^52: whole, infinite or not a number
    const double t = static_cast<double>(static_cast<std::int64_t>(v));
    if (t == v) return v;
    return t > v ? t - 1.0 : t;
}

// Rounds halves away from zero, as roundf does. Audio falls on either side of a half at random, so
// the step away from zero is chosen by a mask rather than a branch (adding a zero changes nothing
// that the sign taken from v at the end does not set again).
inline float roundOf(float v) {
    if (!(std::fabs(v) < 8388608.0f)) return std::round(v);  // 2^23: whole, infinite or not a number
    const auto t = static_cast<float>(static_cast<std::int32_t>(v));
    const std::uint32_t away = 0u - static_cast<std::uint32_t>(std::fabs(v - t) >= 0.5f);
    const float step = std::bit_cast<float>(std::bit_cast<std::uint32_t>(std::copysign(1.0f, v)) & away);
    return std::copysign(t + step, v);
}

// fmod(x, y) for 0 <= x < 32 y: subtracting y * 2^k, k = 4..0, is exact at every step, since each
// subtraction takes place between values less than a factor of two apart.
inline double remainderOf(double x, double y) {
    if (!(x >= 0.0 && y > 0.0 && x < 32.0 * y)) return std::fmod(x, y);
    for (double part = 16.0 * y; part >= y; part *= 0.5)
        if (x >= part) x -= part;
    return x;
}

inline double frac(double v) { return v - floorOf(v); }

// Non-finite becomes 0, everything else is held to -4..4.
inline float sanitize(float v) { return std::isfinite(v) ? std::clamp(v, -4.0f, 4.0f) : 0.0f; }

inline Frame sanitize(const Frame& f) { return {sanitize(f[0]), sanitize(f[1])}; }

inline Frame operator+(const Frame& a, const Frame& b) { return {a[0] + b[0], a[1] + b[1]}; }
inline Frame operator-(const Frame& a, const Frame& b) { return {a[0] - b[0], a[1] - b[1]}; }
inline Frame operator*(const Frame& a, float g) { return {a[0] * g, a[1] * g}; }

// a + (b - a) * t per channel.
inline Frame blend(const Frame& a, const Frame& b, float t) { return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t}; }

// The SplitMix64 finaliser, applied to a counter without the golden-ratio increment.
inline std::uint64_t splitMix(std::int64_t n) {
    std::uint64_t z = static_cast<std::uint64_t>(n);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Advances a phase and wraps it to 0..1.
inline void advance(double& phase, double step) {
    phase += step;
    phase -= floorOf(phase);
}

// A filter whose two states live in a mode's double-precision state block.
inline Effects::Filter::Output runStored(double* slot, float x, float g, float k) {
    Effects::Filter f{static_cast<float>(slot[0]), static_cast<float>(slot[1])};
    const Effects::Filter::Output out = f.run(x, g, k);
    slot[0] = f.ic1;
    slot[1] = f.ic2;
    return out;
}

// Outputs of a left and a right filter run on one frame.
struct FilterPairOutput {
    Frame low, band, high;
};

#if defined(__SSE2__)
// The same value in four lanes, kept in memory so that each use is one load or a memory operand
// (a broadcast of a scalar takes two instructions).
struct alignas(16) Broadcast {
    float lane[4];
    __m128 load() const { return _mm_load_ps(lane); }
};
inline constexpr Broadcast kTwoLanes{{2.0f, 2.0f, 2.0f, 2.0f}};
inline constexpr Broadcast kLimitLanes{{32.0f, 32.0f, 32.0f, 32.0f}};
inline constexpr Broadcast kNegativeLimitLanes{{-32.0f, -32.0f, -32.0f, -32.0f}};
inline constexpr Broadcast kTinyLanes{{1e-20f, 1e-20f, 1e-20f, 1e-20f}};
inline constexpr Broadcast kLargestLanes{{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                                          std::numeric_limits<float>::max(), std::numeric_limits<float>::max()}};
#endif

// A frame in the two low lanes of one register where SSE2 is there. Every operation works lane by
// lane and does exactly the single-precision operation written, so a frame worked this way gives
// the same bits as the same expression worked channel by channel.
#if defined(__SSE2__)
struct Lanes {
    __m128 v;
};
inline Lanes lanes(const Frame& f) { return {_mm_setr_ps(f[0], f[1], 0.0f, 0.0f)}; }
inline Lanes lanes(float both) { return {_mm_set1_ps(both)}; }
inline Frame frame(Lanes a) {
    alignas(16) float out[4];
    _mm_store_ps(out, a.v);
    return {out[0], out[1]};
}
inline Lanes operator+(Lanes a, Lanes b) { return {_mm_add_ps(a.v, b.v)}; }
inline Lanes operator-(Lanes a, Lanes b) { return {_mm_sub_ps(a.v, b.v)}; }
inline Lanes operator*(Lanes a, Lanes b) { return {_mm_mul_ps(a.v, b.v)}; }
#else
struct Lanes {
    Frame v;
};
inline Lanes lanes(const Frame& f) { return {f}; }
inline Lanes lanes(float both) { return {{both, both}}; }
inline Frame frame(Lanes a) { return a.v; }
inline Lanes operator+(Lanes a, Lanes b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1]}}; }
inline Lanes operator-(Lanes a, Lanes b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1]}}; }
inline Lanes operator*(Lanes a, Lanes b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1]}}; }
#endif

// std::tanh of each channel, both in one register where SSE2 is there.
inline Lanes tanhOf(Lanes a) {
#if defined(__SSE2__)
    return {tanhLanes(a.v)};
#else
    return {{std::tanh(a.v[0]), std::tanh(a.v[1])}};
#endif
}

// std::tanh of each channel of two frames, all four in one register where SSE2 is there.
inline void tanhOfBoth(Frame& a, Frame& b) {
    alignas(16) float v[4] = {a[0], a[1], b[0], b[1]};
    tanhFour(v);
    a = {v[0], v[1]};
    b = {v[2], v[3]};
}

struct FilterPairLanes {
    Lanes low, band, high;
};

// Filter::run on the left and the right filter of a pair with the same gain and damping, over
// many frames: the states stay in registers from construction to commit.
#if defined(__SSE2__)
// Filter::run in every lane, each with its own gain g, denominator d = 1 + g (g + k) and damping k.
struct FilterStep {
    __m128 ic1, ic2;  // the next states
    __m128 low, band, high;
};
// filterStep without the reset of lanes whose next state is not finite: `finite` gets the lanes
// whose next states are finite, and filterStep's result is this one masked by them (see
// keepFinite). A loop that carries the outputs from frame to frame can take this result while
// every lane is finite, so the mask stays off the path from one frame to the next.
inline FilterStep filterStepUnchecked(__m128 ic1, __m128 ic2, __m128 in, __m128 gain, __m128 denominator, __m128 k,
                                      __m128& finite) {
    const __m128 band = _mm_div_ps(_mm_add_ps(ic1, _mm_mul_ps(gain, _mm_sub_ps(in, ic2))), denominator);
    const __m128 two = kTwoLanes.load();
    const __m128 next1 = _mm_sub_ps(_mm_mul_ps(two, band), ic1);
    const __m128 low = _mm_add_ps(ic2, _mm_mul_ps(gain, band));
    const __m128 next2 = _mm_sub_ps(_mm_mul_ps(two, low), ic2);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 largest = kLargestLanes.load();
    finite = _mm_and_ps(_mm_cmple_ps(_mm_and_ps(next1, magnitude), largest), _mm_cmple_ps(_mm_and_ps(next2, magnitude), largest));
    const __m128 limit = kLimitLanes.load();
    const __m128 negativeLimit = kNegativeLimitLanes.load();
    const __m128 tiny = kTinyLanes.load();
    // Held to -32..32 and flushed when tiny; a value is tiny after holding exactly when it was
    // tiny before, so both are worked out side by side.
    auto settle = [&](__m128 next) {
        const __m128 held = _mm_min_ps(_mm_max_ps(next, negativeLimit), limit);
        return _mm_andnot_ps(_mm_cmplt_ps(_mm_and_ps(next, magnitude), tiny), held);
    };
    return {settle(next1), settle(next2), low, band, _mm_sub_ps(_mm_sub_ps(in, _mm_mul_ps(k, band)), low)};
}

// filterStep's result from filterStepUnchecked's.
inline FilterStep keepFinite(const FilterStep& s, __m128 finite) {
    return {_mm_and_ps(s.ic1, finite), _mm_and_ps(s.ic2, finite), _mm_and_ps(s.low, finite), _mm_and_ps(s.band, finite),
            _mm_and_ps(s.high, finite)};
}

// Whether every lane of a comparison's mask is set.
inline bool allLanes(__m128 mask) { return _mm_movemask_ps(mask) == 0xF; }

// A lane whose next state is not finite resets and gives silence.
inline FilterStep filterStep(__m128 ic1, __m128 ic2, __m128 in, __m128 gain, __m128 denominator, __m128 k) {
    __m128 finite;
    const FilterStep step = filterStepUnchecked(ic1, ic2, in, gain, denominator, k, finite);
    return keepFinite(step, finite);
}

// Both channels in the lanes of one register; each lane does exactly what Filter::run does.
class PairRun {
public:
    explicit PairRun(std::array<Effects::Filter, 2>& pair)
        : pair(pair), ic1(_mm_setr_ps(pair[0].ic1, pair[1].ic1, 0.0f, 0.0f)), ic2(_mm_setr_ps(pair[0].ic2, pair[1].ic2, 0.0f, 0.0f)) {}
    PairRun(const PairRun&) = delete;
    PairRun& operator=(const PairRun&) = delete;
    ~PairRun() { commit(); }

    // Puts the states back into the pair.
    void commit() {
        static_assert(sizeof(pair) == 4 * sizeof(float), "the pair lies as left ic1, ic2, right ic1, ic2");
        alignas(16) float stored[4];
        _mm_store_ps(stored, _mm_unpacklo_ps(ic1, ic2));  // left ic1, ic2, right ic1, ic2
        std::memcpy(&pair[0].ic1, stored, sizeof stored);
    }

    FilterPairLanes operator()(Lanes x, float g, float k) {
        __m128 finite;
        FilterStep out = filterStepUnchecked(ic1, ic2, x.v, _mm_set1_ps(g), _mm_set1_ps(1.0f + g * (g + k)), _mm_set1_ps(k), finite);
        if (!allLanes(finite)) [[unlikely]]
            out = keepFinite(out, finite);
        ic1 = out.ic1;
        ic2 = out.ic2;
        return {{out.low}, {out.band}, {out.high}};
    }

private:
    std::array<Effects::Filter, 2>& pair;
    __m128 ic1, ic2;  // lanes 0 and 1: left and right
};
#else
class PairRun {
public:
    explicit PairRun(std::array<Effects::Filter, 2>& pair) : pair(pair) {}
    void commit() {}
    FilterPairLanes operator()(Lanes x, float g, float k) {
        const Effects::Filter::Output l = pair[0].run(x.v[0], g, k);
        const Effects::Filter::Output r = pair[1].run(x.v[1], g, k);
        return {{{l.low, r.low}}, {{l.band, r.band}}, {{l.high, r.high}}};
    }

private:
    std::array<Effects::Filter, 2>& pair;
};
#endif

// One frame through a pair.
inline FilterPairOutput runPair(std::array<Effects::Filter, 2>& pair, const Frame& x, float g, float k) {
    const FilterPairLanes out = PairRun(pair)(lanes(x), g, k);
    return {frame(out.low), frame(out.band), frame(out.high)};
}

// runPair on a pair whose states live in a mode's state block: left ic1, ic2, right ic1, ic2.
inline FilterPairOutput runStoredPair(double* slots, const Frame& x, float g, float k) {
    std::array<Effects::Filter, 2> pair{{{static_cast<float>(slots[0]), static_cast<float>(slots[1])},
                                         {static_cast<float>(slots[2]), static_cast<float>(slots[3])}}};
    const FilterPairOutput out = runPair(pair, x, g, k);
    slots[0] = pair[0].ic1;
    slots[1] = pair[0].ic2;
    slots[2] = pair[1].ic1;
    slots[3] = pair[1].ic2;
    return out;
}

}  // namespace qrv::effect_shapes

namespace qrv {

// Defined here so that the effect units can inline it.
inline Effects::Frame Effects::pitch(const Ring& ring, const PitchStep& step, double& phase) const {
    using namespace effect_shapes;
    phase += step.advance;
    phase -= floorOf(phase);
    if (!std::isfinite(phase)) phase = 0.0;
    const double q = frac(phase + 0.5);
    const float w = 0.5f - 0.5f * laneCos(static_cast<float>(kTwoPi * phase));  // cosf to the bit, without the call
    const Frame a = ring.read(phase * step.window + 4.0);
    const Frame b = ring.read(q * step.window + 4.0);
    return {a[0] * w + b[0] * (1.0f - w), a[1] * w + b[1] * (1.0f - w)};
}

#if defined(__SSE2__)

// The reverb's steps on four lines in one register, shared by its one-tick and four-tick forms.
namespace effect_shapes::reverb_lanes {

// before + (line - before) amount, flushed to 0 below kReverbFlushBelow.
[[gnu::always_inline]] inline __m128 damp(__m128 before, __m128 line, __m128 amount) {
    const __m128 d = _mm_add_ps(before, _mm_mul_ps(_mm_sub_ps(line, before), amount));
    return _mm_andnot_ps(_mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), d), _mm_set1_ps(kReverbFlushBelow)), d);
}

// Left (y0 + y2 - y4 + y6) * 0.36 and right (y1 + y3 - y5 + y7) * 0.36, summed in that order, in
// the two low lanes.
[[gnu::always_inline]] inline __m128 mixed(__m128 y0, __m128 y1) {
    const __m128 sum = _mm_add_ps(_mm_sub_ps(_mm_add_ps(y0, _mm_movehl_ps(y0, y0)), y1), _mm_movehl_ps(y1, y1));
    return _mm_mul_ps(sum, _mm_set1_ps(0.36f));
}

// The first two butterfly passes of the unnormalised 8-point Walsh-Hadamard transform in natural
// order, on four lines: (a0 + a1, a0 - a1, a2 + a3, a2 - a3), then (b0 + b2, b1 + b3, b0 - b2,
// b1 - b3). a - b is taken as a + (-b), which IEEE arithmetic defines to be the same.
[[gnu::always_inline]] inline __m128 butterflies(__m128 v) {
    const __m128 alternate = _mm_set_ps(-0.0f, 0.0f, -0.0f, 0.0f);  // lanes 1 and 3 negated
    const __m128 upperPair = _mm_set_ps(-0.0f, -0.0f, 0.0f, 0.0f);  // lanes 2 and 3 negated
    const __m128 pairs = _mm_add_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 0, 0)),
                                    _mm_xor_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 1, 1)), alternate));
    return _mm_add_ps(_mm_movelh_ps(pairs, pairs), _mm_xor_ps(_mm_movehl_ps(pairs, pairs), upperPair));
}

// What a tick feeds back into its lines: the input injected a quarter strong and the transform
// scaled by the feedback gain.
struct Feed {
    __m128 injected, gain;
};
[[gnu::always_inline]] inline Feed feed(const Frame& in, float feedbackAmount) {
    const float l = in[0];
    const float r = in[1];
    // Injections (l + 0.3 r, r + 0.3 l, l - 0.3 r, r - 0.3 l), the same for lines 4..7.
    const __m128 upperPair = _mm_set_ps(-0.0f, -0.0f, 0.0f, 0.0f);
    const __m128 inject = _mm_add_ps(_mm_set_ps(r, l, r, l), _mm_xor_ps(_mm_set_ps(0.3f * l, 0.3f * r, 0.3f * l, 0.3f * r), upperPair));
    return {_mm_mul_ps(inject, _mm_set1_ps(0.25f)), _mm_set1_ps(std::clamp(feedbackAmount, 0.0f, 0.985f) * 0.35355338f)};
}

// Four lines' next values from their part h of the transform: fed, soft-clipped, and a value that
// is not finite (only a non-finite input could make one) kept out of the loop for good.
[[gnu::always_inline]] inline __m128 fed(const Feed& f, __m128 h) {
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 t = _mm_add_ps(f.injected, _mm_mul_ps(h, f.gain));
    const __m128 v = _mm_div_ps(t, _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.35f), _mm_andnot_ps(signBit, t)), _mm_set1_ps(1.0f)));
    const __m128 finite = _mm_cmple_ps(_mm_andnot_ps(signBit, v), _mm_set1_ps(std::numeric_limits<float>::max()));
    return _mm_and_ps(v, finite);
}

}  // namespace effect_shapes::reverb_lanes

// The eight lines as two four-lane vectors (lines 0..3 and 4..7). Every lane does exactly the
// arithmetic of the one-line-at-a-time form below, in the same order, so the results are the same.
inline Effects::Frame Effects::Reverb::tickInline(const Frame& in, float feedbackAmount, float damping) {
    if (lines[0].empty()) return {0.0f, 0.0f};
    if (runDone == runLength) [[unlikely]]
        startRun();
    const std::uint64_t t = runDone;
    alignas(16) std::array<float, 8> o{};
    if (filled >= lines[7].size()) {  // the last line is the longest
#pragma GCC unroll 8
        for (std::size_t i = 0; i < 8; ++i) o[i] = runStart[i][t];
    } else {
#pragma GCC unroll 8
        for (std::size_t i = 0; i < 8; ++i) o[i] = filled < lines[i].size() ? 0.0f : runStart[i][t];
    }
    using namespace effect_shapes::reverb_lanes;
    const __m128 amount = _mm_set1_ps(damping);
    const __m128 y0 = damp(_mm_loadu_ps(&damped[0]), _mm_load_ps(&o[0]), amount);
    const __m128 y1 = damp(_mm_loadu_ps(&damped[4]), _mm_load_ps(&o[4]), amount);
    _mm_storeu_ps(&damped[0], y0);
    _mm_storeu_ps(&damped[4], y1);
    alignas(16) std::array<float, 4> mix{};
    _mm_store_ps(mix.data(), mixed(y0, y1));
    const Frame out = {mix[0], mix[1]};

    // The 8-point transform's last pass joins the two halves.
    const __m128 p0 = butterflies(y0);
    const __m128 p1 = butterflies(y1);
    const Feed f = feed(in, feedbackAmount);
    alignas(16) std::array<float, 8> v{};
    _mm_store_ps(&v[0], fed(f, _mm_add_ps(p0, p1)));
    _mm_store_ps(&v[4], fed(f, _mm_sub_ps(p0, p1)));
#pragma GCC unroll 8
    for (std::size_t i = 0; i < 8; ++i) runStart[i][t] = v[i];
    ++runDone;
    ++filled;
    return out;
}

inline bool Effects::Reverb::fourAhead() {
    if (lines[0].empty()) return false;
    if (runDone == runLength) [[unlikely]]
        startRun();  // what the next tick would do first
    return runLength - runDone >= 4;
}

// tickInline four times over, each lane doing the same arithmetic in the same order. Each tick
// reads and then writes its own slot of every line, so the four slots of a line are read as one
// vector and written as one, turned to and from one vector per tick by transposing.
inline void Effects::Reverb::tickFour(const Frame* in, const float* feedbackAmount, const float* damping, Frame* out) {
    const std::uint64_t t = runDone;
    __m128 lo[4], hi[4];  // per tick: lines 0..3 and lines 4..7
#pragma GCC unroll 4
    for (std::size_t i = 0; i < 4; ++i) {
        lo[i] = _mm_loadu_ps(runStart[i] + t);
        hi[i] = _mm_loadu_ps(runStart[i + 4] + t);
    }
    _MM_TRANSPOSE4_PS(lo[0], lo[1], lo[2], lo[3]);
    _MM_TRANSPOSE4_PS(hi[0], hi[1], hi[2], hi[3]);
    if (filled < lines[7].size()) [[unlikely]] {
        // A line not yet filled since the last clear or forget reads as silence, as in
        // tickInline (the counts here lie far below 2^24, so as floats they are exact).
        alignas(16) std::array<float, 8> length;
        for (std::size_t i = 0; i < 8; ++i) length[i] = static_cast<float>(lines[i].size());
        const __m128 lengthLo = _mm_load_ps(&length[0]), lengthHi = _mm_load_ps(&length[4]);
        for (std::size_t k = 0; k < 4; ++k) {
            const __m128 ticks = _mm_set1_ps(static_cast<float>(filled + k));
            lo[k] = _mm_and_ps(lo[k], _mm_cmpge_ps(ticks, lengthLo));
            hi[k] = _mm_and_ps(hi[k], _mm_cmpge_ps(ticks, lengthHi));
        }
    }
    using namespace effect_shapes::reverb_lanes;
    __m128 d0 = _mm_loadu_ps(&damped[0]), d1 = _mm_loadu_ps(&damped[4]);
#pragma GCC unroll 4
    for (std::size_t k = 0; k < 4; ++k) {
        const __m128 amount = _mm_set1_ps(damping[k]);
        d0 = damp(d0, lo[k], amount);
        d1 = damp(d1, hi[k], amount);
        _mm_storel_pi(reinterpret_cast<__m64*>(out[k].data()), mixed(d0, d1));
        const __m128 p0 = butterflies(d0);
        const __m128 p1 = butterflies(d1);
        const Feed f = feed(in[k], feedbackAmount[k]);
        lo[k] = fed(f, _mm_add_ps(p0, p1));
        hi[k] = fed(f, _mm_sub_ps(p0, p1));
    }
    _mm_storeu_ps(&damped[0], d0);
    _mm_storeu_ps(&damped[4], d1);
    _MM_TRANSPOSE4_PS(lo[0], lo[1], lo[2], lo[3]);
    _MM_TRANSPOSE4_PS(hi[0], hi[1], hi[2], hi[3]);
#pragma GCC unroll 4
    for (std::size_t i = 0; i < 4; ++i) {
        _mm_storeu_ps(runStart[i] + t, lo[i]);
        _mm_storeu_ps(runStart[i + 4] + t, hi[i]);
    }
    runDone += 4;
    filled += 4;
}

#else

inline Effects::Frame Effects::Reverb::tickInline(const Frame& in, float feedbackAmount, float damping) {
    if (lines[0].empty()) return {0.0f, 0.0f};
    if (runDone == runLength) [[unlikely]]
        startRun();
    const std::uint64_t t = runDone;
    std::array<float, 8> o{};
    for (std::size_t i = 0; i < 8; ++i) o[i] = filled < lines[i].size() ? 0.0f : runStart[i][t];
    std::array<float, 8> y{};
    for (std::size_t i = 0; i < 8; ++i) {
        const float d = damped[i] + (o[i] - damped[i]) * damping;
        y[i] = std::fabs(d) < effect_shapes::kReverbFlushBelow ? 0.0f : d;
    }
    damped = y;
    const Frame out = {(y[0] + y[2] - y[4] + y[6]) * 0.36f, (y[1] + y[3] - y[5] + y[7]) * 0.36f};

    // Unnormalised 8-point Walsh-Hadamard transform in natural order: three butterfly passes.
    std::array<float, 8> h;
    for (std::size_t j = 0; j < 8; j += 2) {
        h[j] = y[j] + y[j + 1];
        h[j + 1] = y[j] - y[j + 1];
    }
    for (std::size_t j : {0u, 1u, 4u, 5u}) {
        const float a = h[j], b = h[j + 2];
        h[j] = a + b;
        h[j + 2] = a - b;
    }
    for (std::size_t j = 0; j < 4; ++j) {
        const float a = h[j], b = h[j + 4];
        h[j] = a + b;
        h[j + 4] = a - b;
    }

    const float gain = std::clamp(feedbackAmount, 0.0f, 0.985f) * 0.35355338f;
    const float l = in[0];
    const float r = in[1];
    const std::array<float, 8> inject = {l + 0.3f * r, r + 0.3f * l, l - 0.3f * r, r - 0.3f * l,
                                         l + 0.3f * r, r + 0.3f * l, l - 0.3f * r, r - 0.3f * l};
    std::array<float, 8> v{};
    for (std::size_t i = 0; i < 8; ++i) v[i] = effect_shapes::softClip(inject[i] * 0.25f + h[i] * gain);
    for (std::size_t i = 0; i < 8; ++i) {
        // Only a non-finite input could make v non-finite; keep it out of the loop for good.
        runStart[i][t] = std::isfinite(v[i]) ? v[i] : 0.0f;
    }
    ++runDone;
    ++filled;
    return out;
}


inline bool Effects::Reverb::fourAhead() { return false; }

inline void Effects::Reverb::tickFour(const Frame* in, const float* feedbackAmount, const float* damping, Frame* out) {
    for (std::size_t k = 0; k < 4; ++k) out[k] = tickInline(in[k], feedbackAmount[k], damping[k]);
}

#endif

}  // namespace qrv
