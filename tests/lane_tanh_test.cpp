// tanhFour against the C library: bit for bit where the library is glibc (whose tanhf it
// replicates), elsewhere within fdlibm's error of the exact tanh.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "audio/effects/LaneTanh.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace qrv {
namespace {

std::uint32_t bitsOf(float v) { return std::bit_cast<std::uint32_t>(v); }

// Every few-thousandth bit pattern (an odd stride, so every exponent and many mantissas come up),
// then the edges of each of tanhf's and expm1f's cases with a few neighbours on each side, both signs.
std::vector<float> probes() {
    std::vector<float> v;
    for (std::uint64_t bits = 0; bits < (1ull << 32); bits += 1021) v.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));

    const float ln2 = 0.693147180559945f;
    std::vector<float> edges = {0.0f,
                                std::numeric_limits<float>::denorm_min(),
                                std::numeric_limits<float>::min(),
                                std::ldexp(1.0f, -55),  // tanh(x) = x (1 + x) below
                                std::ldexp(1.0f, -26),  // expm1f returns its argument below 2^-25
                                std::bit_cast<float>(0x3eb17218u) / 2.0f,  // expm1f reduces above 0.5 ln2
                                std::bit_cast<float>(0x3f851592u) / 2.0f,  // and takes k = -1 up to 1.5 ln2
                                1.0f,  // expm1f(2 |x|) from here, expm1f(-2 |x|) below
                                9.01f,  // tanhf gives +-1 from about here
                                9.1f,  // where the replica stops following the argument
                                22.0f,  // tanhf's own +-1 from here
                                std::numeric_limits<float>::max(),
                                std::numeric_limits<float>::infinity()};
    // Where expm1f's k = round(2 |x| / ln2) steps, among them the changes of form at 22/23 and 56/57.
    for (int k = 1; k <= 64; ++k) edges.push_back((static_cast<float>(k) - 0.5f) * ln2 / 2.0f);
    for (const float edge : edges) {
        for (int step = -6; step <= 6; ++step) {
            const auto bits = static_cast<std::int64_t>(bitsOf(edge)) + step;
            if (bits < 0 || bits > 0x7f800000) continue;
            const float x = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
            v.push_back(x);
            v.push_back(-x);
        }
    }
    v.push_back(std::numeric_limits<float>::quiet_NaN());
    v.push_back(-std::numeric_limits<float>::quiet_NaN());
    while (v.size() % 4 != 0) v.push_back(0.5f);
    return v;
}

std::string hex(float v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", bitsOf(v));
    return text;
}

// Reports the first few mismatches. `flushed`: subnormals count as zeros, as the processor takes them.
void compareAll(const std::vector<float>& in, bool flushed) {
    std::vector<float> out = in;
    for (std::size_t i = 0; i < out.size(); i += 4) tanhFour(&out[i]);
    int reported = 0;
    for (std::size_t i = 0; i < in.size() && reported < 5; ++i) {
        const float x = in[i];
        const float y = out[i];
        bool good = false;
#ifdef __GLIBC__
        (void)flushed;
        const float library = std::tanh(x);
        good = bitsOf(y) == bitsOf(library) || (std::isnan(y) && std::isnan(library));
#else
        // fdlibm's tanhf is off by up to two units in the last place (near 0.015).
        if (std::isnan(x)) {
            good = std::isnan(y);
        } else {
            const float taken = flushed && std::fpclassify(x) == FP_SUBNORMAL ? std::copysign(0.0f, x) : x;
            const auto exact = static_cast<float>(std::tanh(static_cast<double>(taken)));
            const auto distance = std::llabs(static_cast<long long>(std::bit_cast<std::int32_t>(y)) -
                                             static_cast<long long>(std::bit_cast<std::int32_t>(exact)));
            good = distance <= 2;
        }
#endif
        if (!good) {
            ++reported;
            ADD_FAILURE() << "tanh(" << hex(x) << " = " << x << ") gave " << hex(y) << " = " << y << ", std::tanh gives "
                          << hex(std::tanh(x));
        }
    }
}

TEST(LaneTanh, GivesTheLibrarysTanhForSpreadAndEdgeValues) {
    compareAll(probes(), false);
}

#if defined(__SSE2__)
TEST(LaneTanh, GivesTheLibrarysTanhWithSubnormalsFlushed) {
    // The effects run with flush-to-zero and denormals-are-zero set.
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | 0x8040u);
    compareAll(probes(), true);
    _mm_setcsr(saved);
}
#endif

}  // namespace
}  // namespace qrv
