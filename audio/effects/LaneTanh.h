// std::tanh(float) in the four lanes of an SSE2 register.
//
// glibc's tanhf on x86-64 is the classic single-precision fdlibm code (tanhf over expm1f), built
// for the baseline instruction set. tanhLanes works that code in every lane: each branch becomes
// a lane mask, the floating-point operations are tanhf's own single-precision ones in its order
// (but for the few rewrites listed below, which give the same bits), and the exponent tricks are
// SSE2 integer operations. So each lane gives exactly the bits that tanhf gives for it, at a
// fraction of the cost of four calls; tools/lane_tanh_exhaustive.cpp proves it on every float.
// Elsewhere the same code gives fdlibm's result, within 2 ulps of the exact.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qrv {

#if defined(__SSE2__)

namespace lane_tanh {

// Constants kept in memory, so that each use is a memory operand (a broadcast takes two instructions).
struct alignas(16) Floats {
    float lane[4];
    __m128 operator()() const { return _mm_load_ps(lane); }
};
struct alignas(16) Ints {
    std::int32_t lane[4];
    __m128i operator()() const { return _mm_load_si128(reinterpret_cast<const __m128i*>(lane)); }
};
constexpr Floats floats(float v) { return {{v, v, v, v}}; }
constexpr Ints ints(std::int32_t v) { return {{v, v, v, v}}; }

inline constexpr Floats kOne = floats(1.0f), kTwo = floats(2.0f), kHalf = floats(0.5f), kThree = floats(3.0f), kSix = floats(6.0f);
inline constexpr Floats kSaturation = floats(9.1f);
inline constexpr Floats kInverseLn2 = floats(1.4426950216e+00f), kLn2High = floats(6.9313812256e-01f), kLn2Low = floats(9.0580006145e-06f);
inline constexpr Floats kQ1 = floats(3.3333335072e-02f), kQ2 = floats(1.5873016091e-03f), kQ3 = floats(7.9365076090e-05f),
                        kQ4 = floats(4.0082177293e-06f), kQ5 = floats(-2.0109921195e-07f);  // Q1 and Q3 are subtracted
inline constexpr Ints kSign = ints(static_cast<std::int32_t>(0x80000000u)), kExponentBias = ints(0x7f);
inline constexpr Ints kBelowOne = ints(0x3f7fffff), kHalfLn2 = ints(0x3eb17218), kOneAndHalfLn2 = ints(0x3f851592);
inline constexpr Ints kMinusTwo = ints(-2), kOneInt = ints(1);

inline __m128 asFloat(__m128i v) { return _mm_castsi128_ps(v); }
inline __m128i asBits(__m128 v) { return _mm_castps_si128(v); }
inline __m128 select(__m128 mask, __m128 yes, __m128 no) { return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no)); }

// expm1f for the arguments tanhf hands it here, 2|x| in [2, 18.2] and -2|x| in (-2, 0], given
// `magnitude`, the bits of |argument|. Of expm1f's cases these reach k = 0 (no reduction), k = -1,
// and the general reduction with k from -3 to 26. Worked out with fewer operations than expm1f
// writes them:
// - with k = 0 the general reduction gives hi = x and c = 0 exactly, and with t = -1 it gives the
//   k = -1 form's x + ln2_hi and -ln2_lo; the result for k = 0 is then x - e, e worked as for any k;
// - expm1f's own return of its argument below 2^-25 is what k = 0 gives there (x e - hxs is below
//   half an ulp of x);
// - for k >= 2 the form meant for k <= 22, (1 - 2^-k) - (e - x), and 1 - 0 = 1 gives the form for
//   k <= -2 on the same path. 1 - 2^-k is exact up to k = 24, the same float as expm1f's bit
//   pattern for it; for 23 <= k <= 26 this form is not expm1f's, but tanhf's 1 - 2 / (t + 2) comes
//   out the same from it (the exhaustive check proves it), and saves a path.
inline __m128 expm1ForTanh(__m128 x, __m128i magnitude) {
    const __m128 signedHalf = _mm_or_ps(kHalf(), _mm_and_ps(x, asFloat(kSign())));
    const __m128i rounded = _mm_cvttps_epi32(_mm_add_ps(signedHalf, _mm_mul_ps(kInverseLn2(), x)));
    const __m128i nearOne = _mm_cmplt_epi32(magnitude, kOneAndHalfLn2());  // k = -1 (all ones) for -1.5 ln2 < x < -0.5 ln2
    const __m128i k = _mm_and_si128(_mm_or_si128(rounded, nearOne), _mm_cmpgt_epi32(magnitude, kHalfLn2()));
    const __m128 t = _mm_cvtepi32_ps(k);
    const __m128 hi = _mm_sub_ps(x, _mm_mul_ps(t, kLn2High()));
    const __m128 lo = _mm_mul_ps(t, kLn2Low());
    const __m128 xr = _mm_sub_ps(hi, lo);
    const __m128 c = _mm_sub_ps(_mm_sub_ps(hi, xr), lo);

    // The rational approximation on the reduced argument.
    const __m128 hfx = _mm_mul_ps(xr, kHalf());
    const __m128 hxs = _mm_mul_ps(xr, hfx);
    __m128 r1 = _mm_mul_ps(kQ5(), hxs);
    r1 = _mm_mul_ps(_mm_add_ps(r1, kQ4()), hxs);
    r1 = _mm_mul_ps(_mm_sub_ps(r1, kQ3()), hxs);
    r1 = _mm_mul_ps(_mm_add_ps(r1, kQ2()), hxs);
    r1 = _mm_mul_ps(_mm_sub_ps(r1, kQ1()), hxs);
    r1 = _mm_add_ps(r1, kOne());
    const __m128 t3 = _mm_sub_ps(kThree(), _mm_mul_ps(hfx, r1));
    const __m128 e0 = _mm_mul_ps(_mm_div_ps(_mm_sub_ps(r1, t3), _mm_sub_ps(kSix(), _mm_mul_ps(t3, xr))), hxs);
    const __m128 e = _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(_mm_sub_ps(e0, c), xr), c), hxs);

    // k = 0 and k = -1.
    const __m128 unscaled = _mm_sub_ps(xr, e);
    const __m128 small = select(asFloat(_mm_cmpeq_epi32(k, nearOne)), _mm_sub_ps(_mm_mul_ps(unscaled, kHalf()), kHalf()), unscaled);
    // k >= 2 and k <= -2, to be scaled by 2^k.
    const __m128i positive = _mm_cmpgt_epi32(k, kOneInt());
    const __m128 powerBelow = _mm_and_ps(asFloat(positive), asFloat(_mm_slli_epi32(_mm_sub_epi32(kExponentBias(), k), 23)));  // 2^-k
    const __m128 unshifted = _mm_sub_ps(_mm_sub_ps(kOne(), powerBelow), _mm_sub_ps(e, xr));
    const __m128 shifted = asFloat(_mm_add_epi32(asBits(unshifted), _mm_slli_epi32(k, 23)));
    const __m128 scaled = _mm_sub_ps(shifted, _mm_andnot_ps(asFloat(positive), kOne()));
    return select(asFloat(_mm_and_si128(_mm_cmpgt_epi32(k, kMinusTwo()), _mm_cmplt_epi32(k, kOneInt()))), small, scaled);
}

}  // namespace lane_tanh

// tanhf in each lane. Rewritten as in expm1ForTanh: tanhf's -t / (t + 2) below 1 as 0 - t / (t + 2)
// (t is never +0 there) to share one division with 1 - 2 / (t + 2); its x (1 + x) below 2^-55 is
// what the path below 1 gives there; and from 9.1 on (tanhf gives 1 from 9.02 on: 1 - 1e-30 = 1
// from 22, 2 / (t + 2) below half an ulp of 1 before), and for infinities, the path from 1 on gives
// 1 at 9.1.
inline __m128 tanhLanes(__m128 x) {
    using namespace lane_tanh;
    const __m128 sign = asFloat(kSign());
    const __m128 absolute = _mm_andnot_ps(sign, x);
    const __m128 large = asFloat(_mm_cmpgt_epi32(asBits(absolute), kBelowOne()));  // |x| >= 1
    const __m128 clamped = _mm_min_ps(absolute, kSaturation());  // not a number becomes 9.1 here
    const __m128 doubled = _mm_add_ps(clamped, clamped);
    // 2|x| from 1 on, |x| (-2) = -(2|x|) below.
    const __m128 t = expm1ForTanh(_mm_xor_ps(doubled, _mm_andnot_ps(large, sign)), asBits(doubled));
    const __m128 ratio = _mm_div_ps(select(large, kTwo(), t), _mm_add_ps(t, kTwo()));
    const __m128 z = _mm_sub_ps(_mm_and_ps(large, kOne()), ratio);
    return _mm_or_ps(_mm_xor_ps(z, _mm_and_ps(x, sign)), _mm_cmpunord_ps(x, x));  // not a number stays one
}

#endif

// std::tanh on four floats, in place: tanhLanes where SSE2 is there.
inline void tanhFour(float* v) {
#if defined(__SSE2__)
    _mm_storeu_ps(v, tanhLanes(_mm_loadu_ps(v)));
#else
    for (int i = 0; i < 4; ++i) v[i] = std::tanh(v[i]);
#endif
}

}  // namespace qrv
