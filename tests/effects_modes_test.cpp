// Structural properties of single effect modes: gates, silences, levels and delay times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/effects/Effects.h"
#include "tests/support/EffectsRun.h"

namespace qrv {
namespace {

using test::EffectSettings;
using test::Stereo;

double frac(double v) { return v - std::floor(v); }

EffectSettings wetMode(EffectMode mode, float color, double rate = 16000) {
    EffectSettings s;
    s.rate = rate;
    s.mode = modeNumber(mode);
    s.mix = 1;
    s.color = color;
    return s;
}

TEST(EffectModes, TranceGateSoundsOnlyOnItsPatternSixteenths) {
    // Each sixteenth sounds for 0.88 - 0.5 c of its length: 0.88, 0.63 and 0.38.
    struct Case { float color; std::uint16_t pattern; double length; };
    for (const Case& c : {Case{0.0f, 0xB6AD, 0.88}, Case{0.5f, 0xF0B5, 0.63}, Case{1.0f, 0xA5A5, 0.38}}) {
        EffectSettings s = wetMode(EffectMode::TranceGate, c.color);
        s.beat = -2.0;  // two beats to settle colour and wet level
        const Stereo in = test::noise(static_cast<std::size_t>(8000 * 6), 0.8f);
        const Stereo out = test::processed(s, in);
        const double length = c.length;
        int sounding = 0;
        for (std::size_t i = 16000; i < out.frames(); ++i) {
            const double b = test::beatAt(s, i);
            const auto step = static_cast<int>(std::floor(4 * b)) & 15;
            const double f = frac(4 * b);
            const bool on = (c.pattern >> step) & 1;
            if (!on || f > length + 0.01) {
                ASSERT_EQ(out.left[i], 0.0f) << "colour " << c.color << " step " << step << " f " << f;
                ASSERT_EQ(out.right[i], 0.0f);
            } else if (f > 0.05 && f < length - 0.05) {
                ASSERT_NEAR(out.left[i], in.left[i], 1e-6f) << "colour " << c.color << " step " << step;
                ++sounding;
            }
        }
        EXPECT_GT(sounding, 0);
    }
}

TEST(EffectModes, SpectralStepsIsSilentForTheLastTenthOfEveryHalfBeat) {
    EffectSettings s = wetMode(EffectMode::SpectralSteps, 0.6f);
    s.beat = -1.0;
    const Stereo out = test::processed(s, test::noise(8000 * 5, 0.8f));
    double loudInside = 0.0;
    for (std::size_t i = 8000; i < out.frames(); ++i) {
        const double h = frac(2 * test::beatAt(s, i));
        if (h > 0.905) {
            ASSERT_EQ(out.left[i], 0.0f) << i;
            ASSERT_EQ(out.right[i], 0.0f) << i;
        } else if (h > 0.1 && h < 0.8) {
            loudInside = std::max(loudInside, static_cast<double>(std::fabs(out.left[i])));
        }
    }
    EXPECT_GT(loudInside, 0.01);
}

TEST(EffectModes, BitShredQuantisesToItsLevelCount) {
    // At 0.2 the level count is taken in single precision: 10 * (1 - 0.2f) rounds to exactly 8.
    struct Case { float color; float levels; };
    for (const Case& c : {Case{1.0f, 2.0f}, Case{0.2f, 512.0f}, Case{0.0f, 2048.0f}}) {
        EffectSettings s = wetMode(EffectMode::BitShred, c.color);
        const Stereo out = test::processed(s, test::noise(16000, 0.9f));
        bool finest = false;
        for (std::size_t i = 4000; i < out.frames(); ++i) {
            const float scaled = out.left[i] * c.levels;
            ASSERT_NEAR(scaled, std::round(scaled), 2e-3f) << "colour " << c.color << " value " << out.left[i];
            ASSERT_LE(std::fabs(out.left[i]), 1.0f);
            if (std::fmod(std::fabs(std::round(scaled)), 2.0f) == 1.0f) finest = true;
        }
        EXPECT_TRUE(finest) << "colour " << c.color << " never used its finest step";
    }
}

TEST(EffectModes, DubBounceEchoTimeFollowsTheColour) {
    struct Case { float color; double beats; };
    for (const Case& c : {Case{0.2f, 0.25}, Case{0.4999f, 0.5}, Case{0.5f, 0.75}, Case{0.75f, 1.0}}) {
        EffectSettings s = wetMode(EffectMode::DubBounce, c.color);  // 120 BPM at 16 kHz: 8000 samples per beat
        const std::size_t t0 = 4000;
        Stereo in = test::silence(t0 + 24000);
        in.left[t0] = 1.0f;
        const Stereo out = test::processed(s, in);
        auto firstSound = [&](const std::vector<float>& channel) {
            for (std::size_t i = t0 + 1; i < channel.size(); ++i)
                if (std::fabs(channel[i]) > 1e-4f) return i - t0;
            return std::size_t{0};
        };
        const auto delay = static_cast<std::size_t>(c.beats * 8000);
        EXPECT_EQ(firstSound(out.left), delay) << "colour " << c.color;
        EXPECT_EQ(firstSound(out.right), 2 * delay) << "colour " << c.color << ": the echo bounces to the right";
    }
}

TEST(EffectModes, ScatterDelayTapsSwapChannelsAndItsEchoFeedsBack) {
    const EffectSettings s = wetMode(EffectMode::ScatterDelay, 0.5f, 8000);  // 4000 samples per beat
    const std::size_t t0 = 2000;  // the wet level has settled
    Stereo in = test::silence(t0 + 13000);
    in.left[t0] = 1.0f;
    const Stereo out = test::processed(s, in);
    // A tap of d samples on the input ring sounds d - 1 samples later (a delay of 1 is the
    // current frame); the echo on the feedback ring sounds after exactly its delay. The echo gain
    // is 0.2 + 0.3 x 0.5 = 0.35 on a send of softClip(1) = 1 / 1.35: 0.35 / 1.35 = 0.259259; the
    // echo of the echo went back in at 0.45 / 1.35 = 1/3 on the right, clipped to 1/3 / (1 + 0.35 / 3)
    // = 0.298507, and sounds at 0.35 x 0.298507 = 0.104478.
    struct Tap { std::size_t delay; float left, right; };
    for (const Tap& t : {Tap{499, 0.31f, 0}, Tap{1499, 0, 0.275f}, Tap{1999, 0.24f, 0}, Tap{3499, 0, -0.205f},
                         Tap{5499, 0.17f, 0}, Tap{6000, 0.259259259f, 0}, Tap{12000, 0, 0.104477612f}}) {
        EXPECT_NEAR(out.left[t0 + t.delay], t.left, 1e-6f) << t.delay;
        EXPECT_NEAR(out.right[t0 + t.delay], t.right, 1e-6f) << t.delay;
        EXPECT_EQ(out.left[t0 + t.delay - 1], 0.0f) << t.delay;
    }
}

TEST(EffectModes, FreezeChamberStaysDryUntilItsWindowIsFilled) {
    // 120 BPM at 48 kHz with colour 0.5: a window of 6000 samples, captured once 6004 are in.
    const EffectSettings s = wetMode(EffectMode::FreezeChamber, 0.5f, 48000);
    const Stereo in = test::concat(test::noise(8000, 0.6f), test::silence(48000));
    const Stereo out = test::processed(s, in);
    for (std::size_t i = 0; i < 6003; ++i) ASSERT_NEAR(out.left[i], in.left[i], 1e-6f) << i;
    EXPECT_GT(std::fabs(out.left[6003] - in.left[6003]), 1e-3f);
    // The captured window keeps sounding after the input has gone silent.
    double tail = 0.0;
    for (std::size_t i = out.frames() - 4800; i < out.frames(); ++i) tail += std::fabs(out.left[i]);
    EXPECT_GT(tail / 4800.0, 0.01);
}

TEST(EffectModes, MetalCombTuningFollowsTheColour) {
    // With left input only, the left output first sounds after the comb delay r / (1800 c^2 + 55).
    // 48000 / 55 = 872.7 and 48000 / 1855 = 25.9 samples: the interpolated read first reaches the
    // impulse at the whole part of the delay.
    struct Case { float color; std::size_t delay; };
    for (const Case& c : {Case{0.0f, 872}, Case{1.0f, 25}}) {
        EffectSettings s = wetMode(EffectMode::MetalComb, c.color, 48000);
        const std::size_t t0 = 12000;
        Stereo in = test::silence(t0 + 2000);
        in.left[t0] = 1.0f;
        const Stereo out = test::processed(s, in);
        std::size_t first = 0;
        for (std::size_t i = t0 + 1; i < out.frames() && first == 0; ++i)
            if (std::fabs(out.left[i]) > 1e-6f) first = i - t0;
        EXPECT_EQ(first, c.delay) << "colour " << c.color;
    }
}

// Zero crossings of the left channel between two frames, ignoring exact zeros.
int crossings(const Stereo& s, std::size_t from, std::size_t to) {
    int count = 0;
    float last = 0.0f;
    for (std::size_t i = from; i < to; ++i) {
        const float v = s.left[i];
        if (v == 0.0f) continue;
        if (last != 0.0f && (v > 0) != (last > 0)) ++count;
        last = v;
    }
    return count;
}

TEST(EffectModes, PixelArpAddsItsOctaveFromColour067) {
    // Step 0 of the arpeggio plays the input's own pitch, an octave higher above 0.66.
    auto stepZeroCrossings = [](float color) {
        EffectSettings s = wetMode(EffectMode::PixelArp, color, 48000);
        s.beat = -1.0;
        const Stereo out = test::processed(s, test::sine(24000 + 6000, 600, 48000, 0.8f));
        return crossings(out, 24000 + 900, 24000 + 4500);  // the middle of sixteenth 0 of beat 0
    };
    const int at066 = stepZeroCrossings(0.66f);
    const int at067 = stepZeroCrossings(0.67f);
    EXPECT_NEAR(at066, 90, 10);  // 600 Hz over 75 ms
    EXPECT_NEAR(at067, 180, 20);
}

}  // namespace
}  // namespace qrv
