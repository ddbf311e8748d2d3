// Single-precision cosine of angles in [0, 2 pi]: one at a time, or two at a time in double lanes.
//
// glibc's cosf (as of 2.36) widens to double, reduces by the nearest multiple of pi/2 and
// evaluates a short sine or cosine polynomial from its table, rounding to float at the end. The
// code below does that arithmetic with the same constants in the same order, as plain multiplies
// and adds, without a call. The library contracts its multiply-adds where the processor fuses
// them, so the doubles before the last rounding sometimes differ in their lowest bits, yet the
// floats they round to are the same for every float from 0 to 2 pi (tools/lane_cos_check.cpp
// tries them all). Against other libraries the results stay within an ulp of the cosine.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qrv {
namespace lane_cos {

// The library's constants, to the bit.
inline constexpr double kQuadrantScale = std::bit_cast<double>(0x41645f306dc9c883ull);  // 2/pi 2^24
inline constexpr double kHalfPi = std::bit_cast<double>(0x3ff921fb54442d18ull);
inline constexpr double kS1 = std::bit_cast<double>(0xbfc555545995a603ull), kS2 = std::bit_cast<double>(0x3f81107605230bc4ull),
                        kS3 = std::bit_cast<double>(0xbf2994eb3774cf24ull);
inline constexpr double kC1 = std::bit_cast<double>(0xbfdffffffd0c621cull), kC2 = std::bit_cast<double>(0x3fa55553e1068f19ull),
                        kC3 = std::bit_cast<double>(0xbf56c087e89a359dull), kC4 = std::bit_cast<double>(0x3ef99343027bf8c3ull);

// The quadrant n: x / (pi/2) rounded to nearest (halves up), as the library finds it: the quotient
// scaled by 2^24, truncated, then shifted back with a rounding half added. Then, with r = x - n pi/2,
// the sine's polynomial for odd quadrants and the cosine's for even ones, the result negated in
// quadrants 1 and 2 (where bit 1 of n + 1 is set): every step is odd or even in r alike, so that
// is what the library's negated argument or table gives.

#if defined(__SSE2_MATH__)

// One angle, in plain double arithmetic (which, done in SSE registers, is IEEE double throughout).
inline float cosine(float angle) {
    const double x = angle;
    const int n = (static_cast<int>(x * kQuadrantScale) + 0x800000) >> 24;
    const double r = x - static_cast<double>(n) * kHalfPi;
    const double r2 = r * r;
    double p;
    if (n & 1) {
        const double r3 = r2 * r;
        const double r5 = r2 * r3;
        p = r5 * (r2 * kS3 + kS2) + (r3 * kS1 + r);
    } else {
        const double r4 = r2 * r2;
        const double low = r2 * kC1 + 1.0;
        const double tail = r2 * kC4 + kC3;
        const double r6 = r2 * r4;
        p = r6 * tail + (r4 * kC2 + low);
    }
    return static_cast<float>((n + 1) & 2 ? -p : p);
}

#endif

#if defined(__SSE2__)

inline __m128d madd(__m128d a, __m128d b, __m128d c) { return _mm_add_pd(_mm_mul_pd(a, b), c); }

inline __m128d sine(__m128d r, __m128d r2) {
    const __m128d r3 = _mm_mul_pd(r2, r);
    const __m128d r5 = _mm_mul_pd(r2, r3);
    const __m128d tail = madd(r2, _mm_set1_pd(kS3), _mm_set1_pd(kS2));
    const __m128d head = madd(r3, _mm_set1_pd(kS1), r);
    return madd(r5, tail, head);
}

inline __m128d cosine(__m128d r2) {
    const __m128d r4 = _mm_mul_pd(r2, r2);
    const __m128d low = madd(r2, _mm_set1_pd(kC1), _mm_set1_pd(1.0));
    const __m128d tail = madd(r2, _mm_set1_pd(kC4), _mm_set1_pd(kC3));
    const __m128d r6 = _mm_mul_pd(r2, r4);
    const __m128d head = madd(r4, _mm_set1_pd(kC2), low);
    return madd(r6, tail, head);
}

// The cosines of lanes 0 and 1 of `angles`, in lanes 0 and 1 (lanes 2 and 3 are 0).
inline __m128 cosines(__m128 angles) {
    const __m128d x = _mm_cvtps_pd(angles);
    const __m128d scaled = _mm_mul_pd(x, _mm_set1_pd(kQuadrantScale));
    const __m128i n = _mm_srai_epi32(_mm_add_epi32(_mm_cvttpd_epi32(scaled), _mm_set1_epi32(0x800000)), 24);
    const __m128d r = _mm_sub_pd(x, _mm_mul_pd(_mm_cvtepi32_pd(n), _mm_set1_pd(kHalfPi)));
    const __m128d r2 = _mm_mul_pd(r, r);

    // Each lane's n in both halves of its 64 bits. Neighbouring angles mostly share a quadrant,
    // so only the polynomial they need is worked out.
    const __m128i quadrant = _mm_unpacklo_epi32(n, n);
    const __m128i one = _mm_set1_epi32(1);
    const __m128d odd = _mm_castsi128_pd(_mm_cmpeq_epi32(_mm_and_si128(quadrant, one), one));
    const int oddLanes = _mm_movemask_pd(odd);
    __m128d chosen;
    if (oddLanes == 3)
        chosen = sine(r, r2);
    else if (oddLanes == 0)
        chosen = cosine(r2);
    else
        chosen = _mm_or_pd(_mm_and_pd(odd, sine(r, r2)), _mm_andnot_pd(odd, cosine(r2)));

    const __m128d negative =
        _mm_castsi128_pd(_mm_slli_epi64(_mm_and_si128(_mm_add_epi32(quadrant, one), _mm_set1_epi32(2)), 62));
    return _mm_cvtpd_ps(_mm_xor_pd(chosen, negative));
}

#endif

}  // namespace lane_cos

#if defined(__SSE2_MATH__)
inline float laneCos(float angle) { return lane_cos::cosine(angle); }
#else
inline float laneCos(float angle) { return std::cos(angle); }
#endif

// out[k] = laneCos(angles[k]) for k < count (out may be angles), four at a time.
inline void laneCosines(const float* angles, float* out, std::size_t count) {
    std::size_t k = 0;
#if defined(__SSE2__) && defined(__SSE2_MATH__)
    for (; k + 4 <= count; k += 4) {
        const __m128 four = _mm_loadu_ps(angles + k);
        const __m128 low = lane_cos::cosines(four), high = lane_cos::cosines(_mm_movehl_ps(four, four));
        _mm_storeu_ps(out + k, _mm_movelh_ps(low, high));
    }
#endif
    for (; k < count; ++k) out[k] = laneCos(angles[k]);
}

}  // namespace qrv
