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

// The filter written out one sample at a time: products in single precision, summed in double in
// tap order, edges held. The resampler's faster paths must give exactly these numbers.
std::vector<float> directResample(const std::vector<float>& source, double from, double to) {
    const double cutoff = 0.94 * std::min(to / from, 1.0);
    std::vector<float> table(1024 * 20);
    for (int phase = 0; phase < 1024; ++phase) {
        float* row = &table[static_cast<std::size_t>(phase) * 20];
        for (int m = -9; m <= 10; ++m) {
            const double x = m - phase / 1024.0;
            const double w = 0.5 + 0.5 * std::cos(M_PI * x / 10);
            row[m + 9] = static_cast<float>(std::fabs(x) < 1e-9 ? cutoff * w : std::sin(M_PI * cutoff * x) / (M_PI * x) * w);
        }
        double sum = 0.0;
        for (int t = 0; t < 20; ++t) sum += row[t];
        for (int t = 0; t < 20; ++t) row[t] = static_cast<float>(row[t] / sum);
    }
    const auto n = static_cast<long long>(source.size());
    std::vector<float> out(static_cast<std::size_t>(std::llround(static_cast<double>(n) * to / from)));
    for (std::size_t j = 0; j < out.size(); ++j) {
        const double pos = static_cast<double>(j) * from / to;
        const auto base = static_cast<long long>(pos);
        const int phase = std::min(1023, static_cast<int>((pos - static_cast<double>(base)) * 1024));
        double sum = 0.0;
        for (long long k = base - 9; k <= base + 10; ++k) {
            const float sample = source[static_cast<std::size_t>(std::clamp(k, 0LL, n - 1))];
            sum += static_cast<double>(sample * table[static_cast<std::size_t>(phase * 20 + k - base + 9)]);
        }
        out[j] = static_cast<float>(sum);
    }
    return out;
}

TEST(Resample, MatchesTheDirectFilterBitForBit) {
    struct Case { double from, to; std::size_t frames; };
    for (const Case& c : {Case{44100, 48000, 3001}, Case{48000, 44100, 3000}, Case{22050, 96000, 500},
                          Case{96000, 8000, 4000}, Case{8000, 192000, 21}, Case{44100, 48000, 19},
                          Case{48000, 32000, 5}, Case{44100, 44100.5, 1000}}) {
        StereoBuffer b = constantBuffer(c.from, c.frames, 0.0f);
        std::uint32_t noise = 1;
        for (auto& channel : b.channels) {
            for (float& v : channel) {
                noise = noise * 1664525u + 1013904223u;
                v = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
            }
        }
        const StereoBuffer r = resampleAudio(b, c.to);
        for (int ch = 0; ch < 2; ++ch) {
            const std::vector<float> expected = directResample(b.channels[ch], c.from, c.to);
            ASSERT_EQ(r.channels[ch].size(), expected.size());
            for (std::size_t j = 0; j < expected.size(); ++j)
                ASSERT_EQ(r.channels[ch][j], expected[j]) << c.from << " -> " << c.to << ", channel " << ch << ", frame " << j;
        }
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
