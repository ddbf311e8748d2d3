// The pitch shifter's cosine, two lanes at a time: the C library's cosf to the bit on glibc (the
// effects' recorded output depends on it), within an ulp of the cosine elsewhere.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "audio/effects/LaneCos.h"

namespace qrv {
namespace {

constexpr std::uint32_t kTwoPiBits = 0x40c90fdbu;  // 2 pi rounded to float

// A few million floats spread over [0, 2 pi], and every float near the places where the
// library's arithmetic changes course: where the nearest multiple of pi/2 changes, where its
// short polynomial for small angles ends (0.75) and below which it gives 1 (2^-12), and at the
// ends of the range.
std::vector<float> angles() {
    std::vector<float> out;
    for (std::uint32_t bits = 0; bits <= kTwoPiBits; bits += 331) out.push_back(std::bit_cast<float>(bits));
    std::vector<float> edges = {0.75f, 0x1p-12f, 0.0f, std::bit_cast<float>(kTwoPiBits)};
    for (int k = 1; k <= 8; ++k) edges.push_back(static_cast<float>(k * std::numbers::pi / 4.0));
    for (float edge : edges)
        for (std::int32_t d = -300; d <= 300; ++d) {
            const std::int64_t bits = static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(edge)) + d;
            if (bits >= 0 && bits <= kTwoPiBits) out.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
        }
    out.push_back(-0.0f);
    return out;
}

// What laneCos must give for `angle`, or why it is wrong.
::testing::AssertionResult matches(float angle, float got) {
#ifdef __GLIBC__
    const float expected = std::cos(angle);
    if (std::bit_cast<std::uint32_t>(got) == std::bit_cast<std::uint32_t>(expected)) return ::testing::AssertionSuccess();
#else
    const auto expected = static_cast<float>(std::cos(static_cast<double>(angle)));
    if (got == expected || got == std::nextafter(expected, 2.0f) || got == std::nextafter(expected, -2.0f))
        return ::testing::AssertionSuccess();
#endif
    return ::testing::AssertionFailure() << "cos(" << std::hexfloat << angle << ") gave " << got << ", not " << expected;
}

TEST(EffectsLaneCos, MatchesTheLibraryCosineOverTheWholeTurn) {
    const std::vector<float> in = angles();
    std::vector<float> fourAtATime(in.size());
    laneCosines(in.data(), fourAtATime.data(), in.size());
    int failures = 0;
    for (std::size_t k = 0; k < in.size() && failures < 10; ++k) {
        const ::testing::AssertionResult four = matches(in[k], fourAtATime[k]);
        const ::testing::AssertionResult one = matches(in[k], laneCos(in[k]));
        EXPECT_TRUE(four) << "(four lanes)";
        EXPECT_TRUE(one) << "(one lane)";
        failures += !four + !one;
    }
}

TEST(EffectsLaneCos, EveryLaneOfABatchIsItsOwn) {
    // Batches of every length up to nine, so the four-lane steps and the single-lane rest both
    // run, with neighbours from different quadrants.
    const std::vector<float> in = {0.1f, 2.0f, 3.5f, 5.0f, 6.2f, 1.6f, 0.75f, 4.7f, 0.0f};
    for (std::size_t count = 1; count <= in.size(); ++count) {
        std::vector<float> out(count + 1, 123.0f);
        laneCosines(in.data(), out.data(), count);
        for (std::size_t k = 0; k < count; ++k)
            EXPECT_EQ(std::bit_cast<std::uint32_t>(out[k]), std::bit_cast<std::uint32_t>(laneCos(in[k]))) << count << ": " << k;
        EXPECT_EQ(out[count], 123.0f) << "nothing is written past the batch";
    }
}

}  // namespace
}  // namespace qrv
