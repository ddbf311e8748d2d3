// Resampling and the demo songs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "audio/AudioIO.h"
#include "tests/support/TestAudio.h"

namespace qrv {
namespace {

using test::constantBuffer;

TEST(Resample, RefusesUnsupportedTargets) {
    const StereoBuffer b = constantBuffer(44100, 100, 0.1f);
    for (double rate : {7999.9, 192000.1, std::nan(""), std::numeric_limits<double>::infinity(), -48000.0}) {
        try {
            resampleAudio(b, rate);
            ADD_FAILURE() << "accepted " << rate;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unsupported render sample rate.");
        }
    }
    EXPECT_EQ(resampleAudio(b, 8000).sampleRate, 8000);
    EXPECT_EQ(resampleAudio(b, 192000).sampleRate, 192000);
}

TEST(Resample, NearlyEqualRateIsAnExactCopyAtTheSourceRate) {
    StereoBuffer b = constantBuffer(48000, 10, 0.5f);
    b.channels[1].resize(7);  // each channel keeps its own length
    b.channels[0][3] = 0.75f;
    const StereoBuffer r = resampleAudio(b, 48000.0005);
    EXPECT_EQ(r.sampleRate, 48000);
    EXPECT_EQ(r.channels[0], b.channels[0]);
    EXPECT_EQ(r.channels[1], b.channels[1]);
}

TEST(Resample, LengthFollowsTheRateRatioOfTheShorterChannel) {
    struct Case { double from, to; std::size_t frames, expected; };
    for (const Case& c : {Case{44100, 48000, 1000, 1088}, Case{48000, 44100, 1088, 1000}, Case{48000, 8000, 480, 80},
                          Case{22050, 192000, 3, 26}, Case{44100, 48000, 0, 0}}) {
        StereoBuffer b = constantBuffer(c.from, c.frames + 5, 0.0f);
        b.channels[1].resize(c.frames);
        const StereoBuffer r = resampleAudio(b, c.to);
        EXPECT_EQ(r.sampleRate, c.to);
        EXPECT_EQ(r.channels[0].size(), c.expected) << c.from << " -> " << c.to;
        EXPECT_EQ(r.channels[1].size(), c.expected);
    }
}

TEST(Resample, ConstantPassesUnchangedIncludingTheHeldEdges) {
    for (double to : {48000.0, 32000.0, 96000.0}) {
        const StereoBuffer r = resampleAudio(constantBuffer(44100, 2000, 0.25f), to);
        for (int c = 0; c < 2; ++c)
            for (float v : r.channels[c]) ASSERT_NEAR(v, 0.25f, 1e-6f);
    }
}

TEST(Resample, SineKeepsItsFrequencyAndLevelBelowTheCutoff) {
    StereoBuffer b = constantBuffer(44100, 44100, 0.0f);
    for (std::size_t i = 0; i < b.channels[0].size(); ++i) {
        b.channels[0][i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * i / 44100.0));
        b.channels[1][i] = -b.channels[0][i];
    }
    const StereoBuffer r = resampleAudio(b, 48000);
    double maxError = 0.0;
    for (std::size_t j = 100; j + 100 < r.channels[0].size(); ++j) {
        const double expected = 0.5 * std::sin(2 * M_PI * 1000.0 * j / 48000.0);
        maxError = std::max(maxError, std::abs(r.channels[0][j] - expected));
        ASSERT_FLOAT_EQ(r.channels[1][j], -r.channels[0][j]);
    }
    EXPECT_LT(maxError, 0.01);
}

// A unit impulse at one source frame, resampled: each output frame is then one normalised tap of
// the kernel, sin(pi g x) / (pi x) x (0.5 + 0.5 cos(pi x / 10)) with x = m - phase / 1024, whose
// row is divided by its sum. The expected values were worked out from those formulas by hand
// (a calculator in double precision, rounding each tap to a float as the resampler stores it).
TEST(Resample, ImpulseResponsesAreTheKernelsTaps) {
    struct Tap { std::size_t frame; float value; };
    struct Case { double from, to; std::size_t frames, impulse; std::vector<Tap> taps; };
    const std::vector<Case> cases = {
        // Halving the rate: g = 0.47, every output on phase 0, the impulse 2 j - 100 frames away.
        {48000, 24000, 400, 100,
         {{50, 0.470185965f}, {49, 0.0269855242f}, {51, 0.0269855242f}, {45, 0.0f}, {56, 0.0f}}},
        // Doubling it: g = 0.94; even outputs on phase 0, odd ones on phase 512 (x = +-0.5).
        {24000, 48000, 200, 100, {{200, 0.940028965f}, {199, 0.629934669f}, {201, 0.629934669f}, {210, 0.0257526040f}}},
        // 44100 to 48000: output 109 sits at 100.147 (phase 147), 110 at 101.062 (phase 64, x = -1.0625,
        // next to the sinc's zero at 1 / 0.94), 111 at 101.981 (phase 1004).
        {44100, 48000, 300, 100,
         {{106, 0.101458132f}, {109, 0.911667824f}, {110, 0.00114403781f}, {111, -0.0613430180f}, {112, 0.0672504008f}}},
        // 48000 to 44100: g = 0.8636; output 92 at 100.136 (phase 139), 93 at 101.224 (phase 229).
        {48000, 44100, 300, 100, {{89, 0.0634959340f}, {92, 0.843873978f}, {93, -0.0444592126f}, {94, -0.00108338997f}}},
        // The held edges: frame 0 sums taps m = -9..0 of row 0; at 48 kHz the last output (on phase
        // 512) sums taps m = 0..10, that is 0.5 plus the tap at x = -0.5.
        {48000, 24000, 400, 0, {{0, 0.735092998f}, {1, -0.0443575047f}}},
        {24000, 48000, 200, 199, {{399, 1.12993467f}, {398, 0.970014453f}}},
    };
    for (const Case& c : cases) {
        StereoBuffer b = constantBuffer(c.from, c.frames, 0.0f);
        b.channels[0][c.impulse] = 1.0f;
        b.channels[1][c.impulse] = -1.0f;
        const StereoBuffer r = resampleAudio(b, c.to);
        for (const Tap& t : c.taps) {
            EXPECT_NEAR(r.channels[0][t.frame], t.value, 2e-7f) << c.from << " -> " << c.to << ", frame " << t.frame;
            EXPECT_EQ(r.channels[1][t.frame], -r.channels[0][t.frame]) << c.from << " -> " << c.to << ", frame " << t.frame;
        }
    }
}

// Every output frame is the same weighted sum whether it lies at the start, in the middle or at
// the end of a buffer, and whatever the buffer's length: the kernel rows are shared by all frames.
TEST(Resample, OutputsDependOnlyOnTheirNeighbourhood) {
    struct Case { double from, to; };
    for (const Case& c : {Case{44100, 48000}, Case{48000, 44100}, Case{22050, 96000}, Case{96000, 8000}}) {
        StereoBuffer b = constantBuffer(c.from, 3000, 0.0f);
        std::uint32_t noise = 1;
        for (float& v : b.channels[0]) {
            noise = noise * 1664525u + 1013904223u;
            v = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
        }
        b.channels[1] = b.channels[0];
        const StereoBuffer whole = resampleAudio(b, c.to);
        StereoBuffer shorter = b;
        for (auto& channel : shorter.channels) channel.resize(2000);
        const StereoBuffer part = resampleAudio(shorter, c.to);
        // Away from the cut (ten source frames of kernel reach), both give the same numbers.
        const auto safe = static_cast<std::size_t>((2000.0 - 11.0) * c.to / c.from);
        for (std::size_t j = 0; j < safe; ++j) ASSERT_EQ(part.channels[0][j], whole.channels[0][j]) << c.from << " " << j;
        EXPECT_EQ(whole.channels[0], whole.channels[1]);
    }
}

TEST(Resample, DownsamplingRemovesContentAboveTheNewNyquist) {
    StereoBuffer b = constantBuffer(48000, 48000, 0.0f);
    for (std::size_t i = 0; i < b.channels[0].size(); ++i)
        b.channels[0][i] = b.channels[1][i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 12000.0 * i / 48000.0));
    const StereoBuffer r = resampleAudio(b, 8000);  // 12 kHz lies far above the new 4 kHz Nyquist
    double peak = 0.0;
    for (std::size_t j = 100; j + 100 < r.channels[0].size(); ++j) peak = std::max(peak, std::abs(double(r.channels[0][j])));
    EXPECT_LT(peak, 0.05);
}

TEST(DemoSongs, LengthsRatesAndFirstFrame) {
    struct Case { int which; std::size_t frames; };
    for (const Case& c : {Case{0, 2304000}, Case{1, 2764800}, Case{5, 2764800}, Case{-3, 2764800}}) {
        const StereoBuffer s = demoTrack(c.which, 48000);
        EXPECT_EQ(s.sampleRate, 48000);
        EXPECT_EQ(s.channels[0].size(), c.frames) << c.which;
        EXPECT_EQ(s.channels[1].size(), c.frames);
        EXPECT_EQ(s.channels[0][0], 0.0f);
        EXPECT_EQ(s.channels[1][0], 0.0f);
    }
    EXPECT_EQ(demoTrack(0, 44100).channels[0].size(), 2116800u);
}

TEST(DemoSongs, KnownValuesAtTenMilliseconds) {
    const StereoBuffer song0 = demoTrack(0, 48000);
    EXPECT_NEAR(song0.channels[0][480], -0.4323, 1e-4);
    EXPECT_NEAR(song0.channels[1][480], -0.4240, 1e-4);
    EXPECT_NEAR(demoTrack(1, 48000).channels[0][480], -0.3687, 1e-4);
}

TEST(DemoSongs, DeterministicWithTheSeedOnlyChangingTheNoise) {
    const StereoBuffer a = demoTrack(1, 48000);
    EXPECT_EQ(a.channels, demoTrack(1, 48000).channels);
    const StereoBuffer other = demoTrack(5, 48000);
    EXPECT_NE(a.channels[0], other.channels[0]);
    // Without drums (bars 8..11, 0.6 s beats) only the deterministic tones remain, so the songs agree.
    const std::size_t bar8 = 8 * 4 * 28800, bar12 = 12 * 4 * 28800;
    for (std::size_t i = bar8; i < bar12; i += 97) ASSERT_EQ(a.channels[0][i], other.channels[0][i]) << i;
    EXPECT_NE(a.channels[0][bar12 + 100], other.channels[0][bar12 + 100]);
}

TEST(DemoSongs, StaysWithinFullScale) {
    for (int which : {0, 1}) {
        const StereoBuffer s = demoTrack(which, 48000);
        float peak = 0.0f;
        for (float v : s.channels[0]) peak = std::max(peak, std::abs(v));
        EXPECT_LT(peak, 1.0f);
        EXPECT_GT(peak, 0.95f);
    }
}

TEST(DemoSongs, DegenerateRatesGiveEmptySongs) {
    EXPECT_EQ(demoTrack(0, std::nan("")).frames(), 0u);
    EXPECT_EQ(demoTrack(0, -1.0).frames(), 0u);
}

}  // namespace
}  // namespace qrv
