// Filter gains of cutoffs that glide from sample to sample, without a tan (and a pow) per sample.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qrv {

// The angle whose tangent is the filter gain of a cutoff: the cutoff is held to 8 Hz .. 0.44 of the
// rate, and a cutoff that is not a number counts as 8 Hz.
inline double cutoffAngle(double hz, double rate) {
    const double limited = std::isnan(hz) ? 8.0 : std::min(std::max(hz, 8.0), 0.44 * rate);
    return std::numbers::pi * limited / rate;
}

inline float filterGain(double hz, double rate) { return static_cast<float>(std::tan(cutoffAngle(hz, rate))); }

// Gives exactly filterGain(base * pow(ratio, q), rate), or filterGain(hz, rate), for arguments that
// move only a little between calls. It steps from the last exactly computed point with short
// series, accurate to about 1e-14, and keeps the float they round to only when every value within
// 1e-11 of the step rounds to the same float; otherwise, and after a longer move, it computes the
// gain exactly and takes that point as the new start.
class CutoffSweep {
public:
    CutoffSweep() = default;
    CutoffSweep(double base, double ratio) : base(base), ratio(ratio), logRatio(std::log(ratio)) {}

    // Forgets the start point; the gain depends on the rate.
    void prepare(double sampleRate) {
        rate = sampleRate;
        lowestAngle = cutoffAngle(8.0, rate) * (1.0 + kMargin);
        highestAngle = cutoffAngle(0.44 * rate, rate) * (1.0 - kMargin);
        anchored = false;
    }

    // filterGain(base * pow(ratio, q), rate).
    [[gnu::always_inline]] float gainAtExponent(double q) {
        const double e = logRatio * (q - anchorExponent);
        if (!anchored || !(std::fabs(e) <= kLargestStep)) return exactAtExponent(q);
        // exp(e) - 1 to e^6 / 720: the first term left out is below 2e-18 for |e| <= 0.01.
        const double grown = e * (1.0 + e * (1.0 / 2 + e * (1.0 / 6 + e * (1.0 / 24 + e * (1.0 / 120 + e * (1.0 / 720))))));
        const double h = anchorAngle * grown;
        const double angle = anchorAngle + h;
        if (!(angle > lowestAngle && angle < highestAngle)) return exactAtExponent(q);
        float g = 0.0f;
        return stepTangent(h, g) ? g : exactAtExponent(q);
    }

    // gainAtExponent for an exponent that glides in long steps, as a knob's smoothed value does
    // early in its glide: longer series reach eight times as far from the last exact point, and a
    // new one is set ahead of the glide, so that far fewer gains are computed afresh.
    [[gnu::always_inline]] float gainAtGlidingExponent(double q) {
        float g = 0.0f;
        return anchored && stepFromAnchor(q, g) ? g : startAhead(q);
    }

    // gainAtGlidingExponent(q[k]) into g[k] for k = 0 .. count - 1, two at a time where SSE2 is
    // there: a pair whose steps from the last exact point are both certain comes out of one
    // register, any other pair goes one by one.
    void gainsAtGlidingExponents(const double* q, float* g, std::size_t count) {
        std::size_t k = 0;
#if defined(__SSE2__)
        for (; k + 2 <= count; k += 2) {
            if (!(anchored && stepPair(_mm_loadu_pd(q + k), g + k))) {
                g[k] = gainAtGlidingExponent(q[k]);
                g[k + 1] = gainAtGlidingExponent(q[k + 1]);
            }
        }
#endif
        for (; k < count; ++k) g[k] = gainAtGlidingExponent(q[k]);
    }

    // filterGain(hz, rate).
    [[gnu::always_inline]] float gainAt(double hz) {
        const double angle = cutoffAngle(hz, rate);
        const double h = angle - anchorAngle;
        if (!anchored || !(std::fabs(h) <= kLargestAngleStep) || !(angle > lowestAngle && angle < highestAngle))
            return exactAt(hz, angle);
        float g = 0.0f;
        return stepTangent(h, g) ? g : exactAt(hz, angle);
    }

private:
    static constexpr double kLargestStep = 0.01;        // of the exponent times ln(ratio)
    static constexpr double kLongestStep = 0.08;        // the same, for gliding exponents
    static constexpr double kLargestAngleStep = 0.015;  // radians
    static constexpr double kTolerance = 1e-11;
    static constexpr double kMargin = 1e-9;  // keeps the steps clear of the cutoff limits

    // tan(anchorAngle + h) from the addition theorem; false when its float is not certain.
    [[gnu::always_inline]] bool stepTangent(double h, float& g) const {
        const double h2 = h * h;
        // tan(h) to h^7: the first term left out is below 1e-18 for |h| <= 0.015.
        const double tanH = h * (1.0 + h2 * (1.0 / 3 + h2 * (2.0 / 15 + h2 * (17.0 / 315))));
        return tangentFrom(tanH, g);
    }

#if defined(__SSE2__)
    // gainAtGlidingExponent's steps for two exponents in one register; false, with nothing
    // written, unless both are certain.
    bool stepPair(__m128d q, float* g) const {
        const __m128d e = _mm_mul_pd(_mm_set1_pd(logRatio), _mm_sub_pd(q, _mm_set1_pd(anchorExponent)));
        const __m128d near = _mm_cmple_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), e), _mm_set1_pd(kLongestStep));
        auto term = [](__m128d x, double c0, double c1) { return _mm_add_pd(_mm_set1_pd(c0), _mm_mul_pd(x, _mm_set1_pd(c1))); };
        const __m128d e2 = _mm_mul_pd(e, e), e4 = _mm_mul_pd(e2, e2);
        const __m128d series = _mm_add_pd(
            _mm_add_pd(term(e, 1.0, 1.0 / 2), _mm_mul_pd(e2, term(e, 1.0 / 6, 1.0 / 24))),
            _mm_mul_pd(e4, _mm_add_pd(_mm_add_pd(term(e, 1.0 / 120, 1.0 / 720), _mm_mul_pd(e2, term(e, 1.0 / 5040, 1.0 / 40320))),
                                      _mm_mul_pd(e4, _mm_set1_pd(1.0 / 362880)))));
        const __m128d a0 = _mm_set1_pd(anchorAngle);
        const __m128d h = _mm_mul_pd(a0, _mm_mul_pd(e, series));
        const __m128d angle = _mm_add_pd(a0, h);
        const __m128d within = _mm_and_pd(_mm_cmpgt_pd(angle, _mm_set1_pd(lowestAngle)), _mm_cmplt_pd(angle, _mm_set1_pd(highestAngle)));
        const __m128d y = _mm_mul_pd(h, h), y2 = _mm_mul_pd(y, y);
        const __m128d tanSeries =
            _mm_add_pd(_mm_add_pd(term(y, 1.0, 1.0 / 3), _mm_mul_pd(y2, term(y, 2.0 / 15, 17.0 / 315))),
                       _mm_mul_pd(_mm_mul_pd(y2, y2), _mm_add_pd(term(y, 62.0 / 2835, 1382.0 / 155925), _mm_mul_pd(y2, _mm_set1_pd(21844.0 / 6081075)))));
        const __m128d tanH = _mm_mul_pd(h, tanSeries);
        const __m128d t0 = _mm_set1_pd(anchorTangent);
        const __m128d t = _mm_div_pd(_mm_add_pd(t0, tanH), _mm_sub_pd(_mm_set1_pd(1.0), _mm_mul_pd(t0, tanH)));
        const __m128 low = _mm_cvtpd_ps(_mm_mul_pd(t, _mm_set1_pd(1.0 - kTolerance)));
        const __m128 high = _mm_cvtpd_ps(_mm_mul_pd(t, _mm_set1_pd(1.0 + kTolerance)));
        if ((_mm_movemask_ps(_mm_cmpeq_ps(low, high)) & 3) != 3 || _mm_movemask_pd(_mm_and_pd(near, within)) != 3) return false;
        _mm_storel_pi(reinterpret_cast<__m64*>(g), low);
        return true;
    }
#endif

    // gainAtGlidingExponent's step from the last exact point; false when q lies beyond its
    // reach, at a limit, or its float is not certain.
    [[gnu::always_inline]] bool stepFromAnchor(double q, float& g) const {
        const double e = logRatio * (q - anchorExponent);
        if (!(std::fabs(e) <= kLongestStep)) return false;
        // exp(e) - 1 to e^9 / 9!, the terms in pairs so that the chain of dependent steps is
        // short: the first term left out is below 3e-18 for |e| <= 0.08.
        const double e2 = e * e, e4 = e2 * e2;
        const double series = ((1.0 + e * (1.0 / 2)) + e2 * (1.0 / 6 + e * (1.0 / 24))) +
                              e4 * (((1.0 / 120 + e * (1.0 / 720)) + e2 * (1.0 / 5040 + e * (1.0 / 40320))) +
                                    e4 * (1.0 / 362880));
        const double h = anchorAngle * (e * series);
        const double angle = anchorAngle + h;
        if (!(angle > lowestAngle && angle < highestAngle)) return false;
        // tan(h) to h^13: below 0.44 pi, |h| stays under 0.12, where the first term left out is
        // below 3e-17.
        const double y = h * h, y2 = y * y;
        const double tanSeries = ((1.0 + y * (1.0 / 3)) + y2 * (2.0 / 15 + y * (17.0 / 315))) +
                                 y2 * y2 * ((62.0 / 2835 + y * (1382.0 / 155925)) + y2 * (21844.0 / 6081075));
        return tangentFrom(h * tanSeries, g);
    }

    // The gain at q, for a q beyond the last exact point's reach: a glide goes on the way it
    // went, so the new exact point is set three quarters of the reach beyond q that way, and q
    // and the exponents that follow are stepped from there. Any start point inside the limits
    // gives the same floats; where this one does not do, q itself becomes the start.
    [[gnu::noinline]] float startAhead(double q) {
        const double moved = q - anchorExponent;
        if (anchored && std::isfinite(q) && std::isfinite(moved) && logRatio != 0.0) {
            exactAtExponent(q + std::copysign(0.75 * kLongestStep / std::fabs(logRatio), moved));
            float g = 0.0f;
            if (anchored && stepFromAnchor(q, g)) return g;
        }
        return exactAtExponent(q);
    }

    // tan(anchorAngle + h) from tan(h); false when its float is not certain.
    [[gnu::always_inline]] bool tangentFrom(double tanH, float& g) const {
        const double t = (anchorTangent + tanH) / (1.0 - anchorTangent * tanH);
        const auto low = static_cast<float>(t * (1.0 - kTolerance));
        const auto high = static_cast<float>(t * (1.0 + kTolerance));
        g = low;
        return low == high;
    }

    [[gnu::noinline]] float exactAtExponent(double q) {
        const double hz = base * std::pow(ratio, q);
        const float g = exactAt(hz, cutoffAngle(hz, rate));
        anchorExponent = q;
        return g;
    }

    [[gnu::noinline]] float exactAt(double hz, double angle) {
        const double t = std::tan(angle);
        // Only a point inside the limits can start steps: at a limit the angle stops following.
        anchored = !std::isnan(hz) && angle > lowestAngle && angle < highestAngle;
        anchorAngle = angle;
        anchorTangent = t;
        return static_cast<float>(t);
    }

    double base = 1.0, ratio = 1.0, logRatio = 0.0;
    double rate = 48000.0;
    double lowestAngle = 0.0, highestAngle = 0.0;
    bool anchored = false;
    double anchorExponent = 0.0, anchorAngle = 0.0, anchorTangent = 0.0;
};

// Four such sweeps on one exponent, stepped together two to a register: the builds' cutoffs, which
// all follow the phrase's progress. Each gain is exactly filterGain(bases[k] * pow(ratios[k], q)).
class CutoffSweepQuad {
public:
    CutoffSweepQuad(const std::array<double, 4>& bases, const std::array<double, 4>& ratios) : base(bases), ratio(ratios) {
        for (std::size_t k = 0; k < 4; ++k) {
            logRatio[k] = std::log(ratio[k]);
            largestLog = std::max(largestLog, std::fabs(logRatio[k]));
        }
    }

    void prepare(double sampleRate) {
        rate = sampleRate;
        lowestAngle = cutoffAngle(8.0, rate) * (1.0 + kMargin);
        highestAngle = cutoffAngle(0.44 * rate, rate) * (1.0 - kMargin);
        anchored = false;
    }

    std::array<float, 4> gains(double q) {
        std::array<float, 4> g{};
        gainsInto(q, g.data());
        return g;
    }

    // gains(q) written to g[0..3] (no array passes through the stack on the way).
    void gainsInto(double q, float* g) {
        const double d = q - anchorExponent;
        if (!anchored || !(std::fabs(d) * largestLog <= kLargestStep)) {
            exactAll(q, g);
            return;
        }
        const unsigned good = step(d, g) & insideLanes;
        if (good != 0xFu) [[unlikely]] {
            for (std::size_t k = 0; k < 4; ++k)
                if (((good >> k) & 1u) == 0) g[k] = exactOne(k, q);
        }
    }

private:
    // Twice the single sweep's step, so that the phrase-long sweeps start afresh half as often:
    // for |e| <= 0.02 the first terms left out, e^7 / 5040 of exp(e) - 1 and 62 h^9 / 2835 of
    // tan(h) with h <= 0.028, are below 3e-16, far inside the 1e-11 the gain is checked against.
    static constexpr double kLargestStep = 0.02;
    static constexpr double kTolerance = 1e-11;
    static constexpr double kMargin = 1e-9;

    // The same series as CutoffSweep::gainAtExponent, lane by lane; bit k of the result is set
    // when lane k's float is certain.
    unsigned step(double d, float* g) const {
        unsigned certain = 0;
#if defined(__SSE2__)
        const __m128d dd = _mm_set1_pd(d);
#pragma GCC unroll 2
        for (std::size_t half = 0; half < 4; half += 2) {
            const __m128d e = _mm_mul_pd(_mm_loadu_pd(&logRatio[half]), dd);
            // The series in pairs of terms (e^2 and e^4 first), so that the chain of dependent
            // steps is short: any order of these few roundings stays far inside the tolerance.
            auto pair = [](__m128d x, double c0, double c1) { return _mm_add_pd(_mm_set1_pd(c0), _mm_mul_pd(x, _mm_set1_pd(c1))); };
            const __m128d e2 = _mm_mul_pd(e, e);
            const __m128d e4 = _mm_mul_pd(e2, e2);
            // 1 + e/2 + e^2 (1/6 + e/24) + e^4 (1/120 + e/720)
            const __m128d series = _mm_add_pd(_mm_add_pd(pair(e, 1.0, 1.0 / 2), _mm_mul_pd(e2, pair(e, 1.0 / 6, 1.0 / 24))),
                                              _mm_mul_pd(e4, pair(e, 1.0 / 120, 1.0 / 720)));
            const __m128d grown = _mm_mul_pd(e, series);
            const __m128d a0 = _mm_loadu_pd(&anchorAngle[half]);
            const __m128d h = _mm_mul_pd(a0, grown);
            const __m128d angle = _mm_add_pd(a0, h);
            const __m128d within =
                _mm_and_pd(_mm_cmpgt_pd(angle, _mm_set1_pd(lowestAngle)), _mm_cmplt_pd(angle, _mm_set1_pd(highestAngle)));
            const __m128d h2 = _mm_mul_pd(h, h);
            const __m128d h4 = _mm_mul_pd(h2, h2);
            // h (1 + h^2 / 3 + h^4 (2/15 + 17 h^2 / 315))
            const __m128d tanSeries = _mm_add_pd(pair(h2, 1.0, 1.0 / 3), _mm_mul_pd(h4, pair(h2, 2.0 / 15, 17.0 / 315)));
            const __m128d tanH = _mm_mul_pd(h, tanSeries);
            const __m128d t0 = _mm_loadu_pd(&anchorTangent[half]);
            const __m128d t = _mm_div_pd(_mm_add_pd(t0, tanH), _mm_sub_pd(_mm_set1_pd(1.0), _mm_mul_pd(t0, tanH)));
            const __m128 low = _mm_cvtpd_ps(_mm_mul_pd(t, _mm_set1_pd(1.0 - kTolerance)));
            const __m128 high = _mm_cvtpd_ps(_mm_mul_pd(t, _mm_set1_pd(1.0 + kTolerance)));
            const auto same = static_cast<unsigned>(_mm_movemask_ps(_mm_cmpeq_ps(low, high)));
            const auto in = static_cast<unsigned>(_mm_movemask_pd(within));
            _mm_storel_pi(reinterpret_cast<__m64*>(g + half), low);
            certain |= (same & in & 3u) << half;
        }
#else
        for (std::size_t k = 0; k < 4; ++k) {
            const double e = logRatio[k] * d;
            const double grown = e * (1.0 + e * (1.0 / 2 + e * (1.0 / 6 + e * (1.0 / 24 + e * (1.0 / 120 + e * (1.0 / 720))))));
            const double h = anchorAngle[k] * grown;
            const double angle = anchorAngle[k] + h;
            const double h2 = h * h;
            const double tanH = h * (1.0 + h2 * (1.0 / 3 + h2 * (2.0 / 15 + h2 * (17.0 / 315))));
            const double t = (anchorTangent[k] + tanH) / (1.0 - anchorTangent[k] * tanH);
            const auto low = static_cast<float>(t * (1.0 - kTolerance));
            g[k] = low;
            if (low == static_cast<float>(t * (1.0 + kTolerance)) && angle > lowestAngle && angle < highestAngle)
                certain |= 1u << k;
        }
#endif
        return certain;
    }

    float exactOne(std::size_t k, double q) const { return filterGain(base[k] * std::pow(ratio[k], q), rate); }

    [[gnu::noinline]] void exactAll(double q, float* g) {
        anchored = !std::isnan(q);
        anchorExponent = q;
        insideLanes = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const double hz = base[k] * std::pow(ratio[k], q);
            const double angle = cutoffAngle(hz, rate);
            anchorAngle[k] = angle;
            anchorTangent[k] = std::tan(angle);
            // A lane at a limit (or not a number) is worked out afresh until the next start point.
            if (!std::isnan(hz) && angle > lowestAngle && angle < highestAngle) insideLanes |= 1u << k;
            g[k] = static_cast<float>(anchorTangent[k]);
        }
    }

    std::array<double, 4> base{}, ratio{}, logRatio{};
    double largestLog = 0.0;
    double rate = 48000.0;
    double lowestAngle = 0.0, highestAngle = 0.0;
    bool anchored = false;
    double anchorExponent = 0.0;
    std::array<double, 4> anchorAngle{}, anchorTangent{};
    unsigned insideLanes = 0;  // bit k: lane k's start point lies inside the limits
};

}  // namespace qrv
