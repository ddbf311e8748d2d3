// The parameter conversions give, to the bit, what the engine, the editor and the render tool
// each worked out for themselves before, over the whole range of inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "shared/ParameterValues.h"

namespace qrv {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Floats of every sign and exponent (a spread of bit patterns), all of 0..1 in steps of 2^-20,
// and the values around each choice n / count and each rounding turn (n + 1/2) / count.
std::vector<float> sampleFloats() {
    std::vector<float> values = {0.0f, -0.0f, 1.0f, kInf, -kInf, kNaN, std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 65521) values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    for (int step = 0; step <= (1 << 20); ++step) values.push_back(static_cast<float>(step) / static_cast<float>(1 << 20));
    for (const int count : {1, 2, 3, 11, 31}) {
        for (int n = 0; n <= count; ++n) {
            for (const float at : {static_cast<float>(n) / static_cast<float>(count), (static_cast<float>(n) + 0.5f) / static_cast<float>(count)}) {
                float below = at, above = at;
                for (int ulp = 0; ulp < 4; ++ulp) {
                    values.push_back(below = std::nextafter(below, -kInf));
                    values.push_back(above = std::nextafter(above, kInf));
                }
                values.push_back(at);
            }
        }
    }
    return values;
}

// Doubles of every sign and exponent, and tempos from 0 to 300 BPM in steps of 1/1024.
std::vector<double> sampleDoubles() {
    std::vector<double> values = {0.0, -0.0, 40.0, 220.0, std::nextafter(40.0, 0.0), std::nextafter(220.0, 300.0),
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    std::uint64_t bits = 0;
    for (int k = 0; k < 200000; ++k) values.push_back(std::bit_cast<double>(bits += 0x9E3779B97F4A7C15u));
    for (int step = 0; step <= 300 * 1024; ++step) values.push_back(step / 1024.0);
    return values;
}

template <class T>
auto bitsOf(T v) {
    if constexpr (sizeof(T) == 4) return std::bit_cast<std::uint32_t>(v);
    else return std::bit_cast<std::uint64_t>(v);
}

// A choice as the engine rounded it, in double precision, for products lround can hold.
int engineChoice(float value, int count) {
    const long rounded = std::lround(static_cast<double>(static_cast<float>(count) * value));
    return static_cast<int>(std::clamp<long>(rounded, 0, count));
}

bool roundable(float value, int count) { return std::fabs(static_cast<float>(count) * value) < 1e9f; }

// Whether this C runtime's single-precision lround rounds the product otherwise than its double
// lround (one that adds a half in single precision takes the float just below a half up). The
// forms that rounded in single precision gave such a product another choice than the engine's.
bool roundsApart(float value, int count) {
    const float scaled = static_cast<float>(count) * value;
    return std::isfinite(scaled) && roundable(value, count) && std::lround(scaled) != std::lround(static_cast<double>(scaled));
}

// A choice as the editor's lists rounded it, in single precision.
int listChoice(float value, float scale, int last) {
    const float scaled = scale * value;
    if (!std::isfinite(scaled)) return 0;
    return static_cast<int>(std::clamp(std::lround(scaled), 0L, static_cast<long>(last)));
}

TEST(ParameterValues, TempoFromValueIsTheEngineAndTheEditorForms) {
    for (const float v : sampleFloats()) {
        const double engine = 40.0 + 180.0 * std::clamp(static_cast<double>(v), 0.0, 1.0);
        const double editor = 40.0 + 180.0 * std::clamp(v, 0.0f, 1.0f);
        ASSERT_EQ(bitsOf(tempoFromValue(v)), bitsOf(engine)) << v;
        ASSERT_EQ(bitsOf(tempoFromValue(v)), bitsOf(editor)) << v;
    }
    EXPECT_EQ(tempoFromValue(0.0f), 40.0);
    EXPECT_EQ(tempoFromValue(1.0f), 220.0);
    EXPECT_EQ(tempoFromValue(5.0f), 220.0);
}

TEST(ParameterValues, ValueFromTempoIsTheClampedForm) {
    for (const double bpm : sampleDoubles()) {
        const float before = static_cast<float>(std::clamp((bpm - 40.0) / 180.0, 0.0, 1.0));
        ASSERT_EQ(bitsOf(valueFromTempo(bpm)), bitsOf(before)) << bpm;
    }
    // The engine's default, which was worked out without the clamp.
    static_assert(valueFromTempo(120.0) == static_cast<float>((120.0 - 40.0) / 180.0));
    EXPECT_EQ(valueFromTempo(10.0), 0.0f);
    EXPECT_EQ(valueFromTempo(300.0), 1.0f);
}

TEST(ParameterValues, ChoiceIsTheEngineAndTheListForms) {
    for (const int count : {2, 3, 11, 31}) {
        for (const float v : sampleFloats()) {
            const int choice = parameterChoice(v, count);
            if (roundable(v, count)) {
                ASSERT_EQ(choice, engineChoice(v, count)) << v << " of " << count;
            }
            if (!roundsApart(v, count)) {
                ASSERT_EQ(choice, listChoice(v, static_cast<float>(count), count)) << v << " of " << count;
            }
        }
    }
    for (const float v : {kNaN, kInf, -kInf}) EXPECT_EQ(parameterChoice(v, 31), 0) << v;
}

// On every C runtime, as the engine's double rounding gave it (the value comes at run time, so
// the compiler cannot round it itself).
TEST(ParameterValues, TheFloatJustBelowAHalfRoundsDown) {
    volatile float half = 0.5f;
    const float belowHalf = std::nextafter(static_cast<float>(half), 0.0f);
    EXPECT_EQ(parameterChoice(belowHalf, 1), 0);
    EXPECT_EQ(parameterChoice(belowHalf / 2.0f, 2), 0);
    EXPECT_EQ(takeBarsFor(belowHalf / 2.0f), 16);
}

TEST(ParameterValues, ChoiceValueIsTheListsAndTheScoresForms) {
    for (int item = 0; item <= 31; ++item) {
        const auto selection = static_cast<float>(item);
        EXPECT_EQ(bitsOf(choiceValue(item, 11)), bitsOf(selection / 11.0f)) << item;
        EXPECT_EQ(bitsOf(choiceValue(item, 3)), bitsOf(selection / 3.0f)) << item;
        EXPECT_EQ(bitsOf(choiceValue(item, 31)), bitsOf(selection / 31.0f)) << item;
        EXPECT_EQ(bitsOf(choiceValue(item, 2)), bitsOf(selection * 0.5f)) << item;
        EXPECT_EQ(parameterChoice(choiceValue(item, 31), 31), item);
    }
    EXPECT_EQ(bitsOf(choiceValue(1, 3)), bitsOf(1.0f / 3.0f));
    EXPECT_EQ(bitsOf(choiceValue(2, 3)), bitsOf(2.0f / 3.0f));
}

TEST(ParameterValues, BarsAreTheEngineAndThePaintingForms) {
    for (const float v : sampleFloats()) {
        const float scaled = 3.0f * v;
        const int painted = 1 << (std::isfinite(scaled) ? std::clamp(std::lround(scaled), 0L, 3L) : 0L);
        if (!roundsApart(v, 3)) {
            ASSERT_EQ(loopBarsFor(v), painted) << v;
        }
        if (!roundable(v, 2) || roundsApart(v, 2)) continue;
        ASSERT_EQ(takeBarsFor(v), 16 << std::clamp(static_cast<int>(std::lround(2.0f * v)), 0, 2)) << v;
    }
    EXPECT_EQ(takeBarsFor(0.0f), 16);
    EXPECT_EQ(takeBarsFor(0.5f), 32);
    EXPECT_EQ(takeBarsFor(1.0f), 64);
    EXPECT_EQ(takeBarsFor(kNaN), 16);
}

}  // namespace
}  // namespace qrv
