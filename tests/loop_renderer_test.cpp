// Rendering a cue into a tempo- and key-matched loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "audio/AudioIO.h"
#include "audio/LoopRenderer.h"
#include "tests/support/TestAudio.h"

namespace qrv {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// Source and target keys with the transposition a loop between them gets.
struct KeyCase {
    int sourceKey;
    bool sourceMinor;
    int targetKey;
    bool targetMinor;
    bool chopAndScrew;
    int semitones;
};

using test::clickTrack;
using test::onsetFrame;
using test::silence;

StereoBuffer sine(double rate, std::size_t frames, double hz) {
    StereoBuffer b = silence(rate, frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(0.5 * std::sin(kTwoPi * hz * static_cast<double>(i) / rate));
        b.channels[0][i] = v;
        b.channels[1][i] = v;
    }
    return b;
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

// Frequency from the sign changes between two frames; exact zeros (slice fades) are skipped.
double zeroCrossingFrequency(const std::vector<float>& x, std::size_t from, std::size_t to, double rate) {
    int crossings = 0;
    float last = 0.0f;
    for (std::size_t i = from; i < to; ++i) {
        if (x[i] == 0.0f) continue;
        if (last != 0.0f && (x[i] > 0.0f) != (last > 0.0f)) ++crossings;
        last = x[i];
    }
    return crossings / 2.0 / (static_cast<double>(to - from) / rate);
}

StereoBuffer renderPlain(const StereoBuffer& source, double start, double sourceTempo, double targetTempo, int bars) {
    return renderLoop(source, Cue{start, 1.0, "Loop"}, sourceTempo, 0, false, targetTempo, 0, false, bars, false);
}

TEST(LoopRenderer, LengthIsWholeBarsAtTheClampedTargetTempo) {
    struct Case {
        double rate;
        int bars;
        double sourceTempo, targetTempo;
        std::size_t frames;
    };
    const Case cases[] = {
        {48000, 4, 120, 100, 460800},  // D = 4 · 240 · 48000 / 100
        {44100, 1, 120, 100, 105840},
        {8000, 1, 120, 120, 16000},
        {8000, 0, 120, 120, 16000},       // bars below 1 count as 1
        {8000, INT_MIN, 120, 120, 16000},
        {8000, 20, 220, 220, 139636},     // bars above 16 count as 16; 16 · 1920000 / 220 rounded
        {8000, 1, 120, 300, 8727},        // 300 BPM counts as 220
        {8000, 1, 220, 20, 48000},        // 20 BPM counts as 40
        {8000, 1, 120, kNaN, 48000},      // a tempo that is not a number counts as the lowest
        {8000, 1, 120, kInf, 48000},
        {8000, 1, 120, -kInf, 48000},
        {8000, 1, kNaN, 220, 8727},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.bars << " bars, " << c.sourceTempo << " -> "
                                        << c.targetTempo);
        const StereoBuffer loop = renderPlain(sine(c.rate, 2000, 440.0), 0.0, c.sourceTempo, c.targetTempo, c.bars);
        EXPECT_EQ(loop.sampleRate, c.rate);
        EXPECT_EQ(loop.channels[0].size(), c.frames);
        EXPECT_EQ(loop.channels[1].size(), c.frames);
    }
}

TEST(LoopRenderer, RefusesTooLittleAudio) {
    StereoBuffer uneven = sine(8000, 100, 440.0);
    uneven.channels[1].resize(7);  // the shorter channel decides
    for (const StereoBuffer& source : {silence(8000, 7), silence(8000, 0), uneven}) {
        try {
            renderPlain(source, 0.0, 120, 120, 1);
            ADD_FAILURE() << "rendered " << source.frames() << " frames";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "The source contains too little audio to loop.");
        }
    }
    EXPECT_EQ(renderPlain(silence(8000, 8), 0.0, 120, 120, 1).frames(), 16000u);
}

TEST(LoopRenderer, RefusesSourceRatesTheStretcherCannotTake) {
    for (double rate : {7999.0, 192001.0, 0.0, -48000.0, kNaN, kInf}) {
        try {
            renderPlain(silence(rate, 100), 0.0, 120, 120, 1);
            ADD_FAILURE() << "rendered at " << rate << " Hz";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "The source's sample rate must lie between 8000 and 192000 Hz to loop.");
        }
    }
}

// Two silent seconds, two seconds of a tone, and a loud final sample: where the loop starts shows
// in its level. One bar at 120 BPM and 8000 Hz is 16000 frames.
TEST(LoopRenderer, CueStartIsClampedIntoTheSource) {
    StereoBuffer source = sine(8000, 32000, 500.0);
    std::fill_n(source.channels[0].begin(), 16000, 0.0f);
    std::fill_n(source.channels[1].begin(), 16000, 0.0f);
    source.channels[0].back() = 0.5f;
    source.channels[1].back() = 0.5f;
    struct Case {
        double start;
        bool loud;
    };
    // 3.5 s starts half a second before the end: that tail repeats through each copy.
    const Case cases[] = {{kNaN, false}, {-kInf, false}, {-5.0, false}, {0.0, false}, {3.5, true},
                          {kInf, true},  {1e300, true},  {4.0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cue at " << c.start << " s");
        const StereoBuffer loop = renderPlain(source, c.start, 120, 120, 1);
        ASSERT_EQ(loop.frames(), 16000u);
        const double level = rms(loop.channels[0], 2000, 14000);
        if (c.loud)
            EXPECT_GT(level, 0.1);
        else
            EXPECT_LT(level, 1e-3);
    }
}

// The render tool's error output is exact, so the stretcher must not write to it, also at the
// extremes of stretch and transposition.
TEST(LoopRenderer, WritesNothingToStandardError) {
    testing::internal::CaptureStderr();
    renderLoop(silence(8000, 8), Cue{}, 220, 6, false, 40, 0, false, 1, true);
    renderLoop(sine(8000, 8000, 440.0), Cue{}, 220, 6, false, 40, 0, false, 1, true);
    renderLoop(sine(8000, 8000, 440.0), Cue{}, 40, 0, false, 220, 6, false, 1, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A cancel check that turns true at its n-th poll and counts every poll.
struct CountingCancel {
    int trueFrom;
    std::shared_ptr<int> polls = std::make_shared<int>(0);
    bool operator()() const { return ++*polls >= trueFrom; }
};

bool allFinite(const StereoBuffer& b) {
    for (const auto& channel : b.channels)
        if (!std::all_of(channel.begin(), channel.end(), [](float v) { return std::isfinite(v); })) return false;
    return true;
}

// A tone under a noise burst on every half second, different in the two channels.
StereoBuffer toneAndBursts(double rate, std::size_t frames) {
    StereoBuffer b = clickTrack(rate, 120, static_cast<double>(frames) / rate);
    for (std::size_t i = 0; i < frames; ++i) {
        const double tone = 0.3 * std::sin(kTwoPi * 220.0 * static_cast<double>(i) / rate);
        b.channels[0][i] += static_cast<float>(tone);
        b.channels[1][i] = 0.5f * b.channels[1][i] - static_cast<float>(tone);
    }
    return b;
}

// At the clamps' extremes the stretcher shrinks time up to sixteenfold, where its finer engine
// once read past its buffers: output that was not finite, differed between identical calls and
// came with warnings on stderr. The engine rate matters: the fault shows from 22050 Hz up, not at
// 16000 Hz, where the stretches it never reached are checked at less cost.
TEST(LoopRenderer, ExtremeStretchesAreFiniteRepeatableAndQuiet) {
    struct Case {
        double rate, sourceTempo, targetTempo;
        int sourceKey, targetKey;
        bool chopAndScrew;
    };
    const Case cases[] = {
        {22050, 40, 220, 6, 0, false}, {22050, 40, 220, 0, 0, true},  {22050, 40, 220, 6, 0, true},
        {16000, 40, 220, 0, 6, false}, {16000, 220, 40, 0, 6, false}, {16000, 220, 40, 6, 0, true},
    };
    for (const Case& c : cases) {
        const StereoBuffer source = toneAndBursts(c.rate, static_cast<std::size_t>(2 * c.rate));
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.sourceTempo << " -> " << c.targetTempo << " BPM, "
                                        << loopTransposition(c.sourceKey, false, c.targetKey, false, c.chopAndScrew)
                                        << " semitones");
        const auto render = [&] {
            return renderLoop(source, Cue{}, c.sourceTempo, c.sourceKey, false, c.targetTempo, c.targetKey, false, 1,
                              c.chopAndScrew);
        };
        testing::internal::CaptureStderr();
        const StereoBuffer first = render();
        const StereoBuffer second = render();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(allFinite(first));
        EXPECT_TRUE(first.channels == second.channels);
        EXPECT_GT(rms(first.channels[0], 0, first.frames()), 0.01);
    }
}

// Samples that are not finite are silence to the stretcher; the rest of the source still plays.
TEST(LoopRenderer, NonFiniteSourceSamplesBecomeSilence) {
    StereoBuffer source = sine(16000, 32000, 440.0);
    for (std::size_t i = 0; i < source.frames(); i += 97) source.channels[i % 2][i] = static_cast<float>(kNaN);
    std::fill_n(source.channels[0].begin() + 9000, 300, static_cast<float>(kInf));
    std::fill_n(source.channels[1].begin() + 20000, 300, static_cast<float>(-kInf));
    testing::internal::CaptureStderr();
    const StereoBuffer loop = renderLoop(source, Cue{}, 120, 0, false, 100, 3, false, 1, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(allFinite(loop));
    for (const auto& channel : loop.channels) EXPECT_GT(rms(channel, 1000, channel.size() - 1000), 0.2);
}

// The stretcher sees the section's own wrap-around on both sides, so the loop's end runs on into
// its start, not into what follows the section in the source. The section holds a tone with whole
// cycles in the section and in the loop; the source around it holds the same tone inverted. The
// tone's phase just before the end fade, carried over the seam, must be its phase just after the
// start fade.
TEST(LoopRenderer, SeamContinuesTheSectionsOwnToneAcrossTheWrap) {
    constexpr double kRate = 16000;
    struct Case {
        double sourceTempo, targetTempo, hz;
    };
    // One bar: S = 32000 and D = 38400 at 120 -> 100 BPM, 50 Hz gives 100 and 120 whole cycles.
    for (const Case& c : {Case{120, 120, 250}, Case{120, 100, 50}, Case{100, 120, 50}, Case{160, 80, 100}}) {
        SCOPED_TRACE(testing::Message() << c.sourceTempo << " -> " << c.targetTempo << " BPM at " << c.hz << " Hz");
        const auto section = static_cast<std::size_t>(std::llround(240.0 * kRate / c.sourceTempo));
        const auto margin = static_cast<std::size_t>(kRate);
        StereoBuffer source = sine(kRate, section + 2 * margin, c.hz);
        for (auto& channel : source.channels) {
            std::rotate(channel.begin(), channel.end() - static_cast<std::ptrdiff_t>(margin), channel.end());
            for (std::size_t i = 0; i < channel.size(); ++i)
                if (i < margin || i >= margin + section) channel[i] = -channel[i];
        }
        const StereoBuffer loop = renderPlain(source, 1.0, c.sourceTempo, c.targetTempo, 1);
        const std::vector<float>& x = loop.channels[0];
        const std::size_t d = x.size();
        const double omega = kTwoPi * c.hz / kRate;
        const auto phasor = [&](std::size_t from, std::size_t to, double shift) {
            double re = 0.0, im = 0.0;
            for (std::size_t n = from; n < to; ++n) {
                re += x[n] * std::cos(omega * (static_cast<double>(n) + shift));
                im -= x[n] * std::sin(omega * (static_cast<double>(n) + shift));
            }
            return std::pair{re, im};
        };
        // 64 ms on either side of the seam, just inside the edge fades: without context, or with the
        // source's own neighbours as context, phase and level there are off by 0.07 to 0.12 rad and
        // 12 to 18 %.
        const auto [endRe, endIm] = phasor(d - 1152, d - 128, 0.0);
        const auto [startRe, startIm] = phasor(128, 1152, static_cast<double>(d));  // positions after the wrap
        const double turn = std::atan2(startIm * endRe - startRe * endIm, startRe * endRe + startIm * endIm);
        EXPECT_LT(std::fabs(turn), 0.03) << "radians";
        EXPECT_NEAR(std::hypot(startRe, startIm) / std::hypot(endRe, endIm), 1.0, 0.03);
    }
}

// Largest difference between two loops, relative to the first one's peak.
double relativeDifference(const StereoBuffer& a, const StereoBuffer& b) {
    double peak = 0.0, worst = 0.0;
    for (int c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < a.frames(); ++i) {
            peak = std::max(peak, std::fabs(static_cast<double>(a.channels[c][i])));
            worst = std::max(worst, std::fabs(static_cast<double>(a.channels[c][i]) - b.channels[c][i]));
        }
    }
    return worst / peak;
}

// Two mono stretchers on two threads give the stereo stretcher's output where the channels do not
// interact: unstretched, or with both channels equal (then only rounding differs once transposed).
TEST(LoopRenderer, SplitChannelsMatchTheStereoStretcher) {
    StereoBuffer equal = toneAndBursts(16000, 40000);
    equal.channels[1] = equal.channels[0];
    struct Case {
        StereoBuffer source;
        double sourceTempo;
        int targetKey;
        double tolerance;
    };
    const Case cases[] = {{toneAndBursts(16000, 40000), 120, 0, 0.0},
                          {equal, 120, 0, 0.0},
                          {equal, 100, 0, 0.0},
                          {equal, 140, 3, 1e-5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sourceTempo << " BPM, key " << c.targetKey);
        const auto render = [&](bool split) {
            LoopRenderControl control;
            control.splitChannels = split;
            return renderLoop(c.source, Cue{}, c.sourceTempo, 0, false, 120, c.targetKey, false, 1, false, control);
        };
        const StereoBuffer together = render(false);
        const StereoBuffer apart = render(true);
        ASSERT_EQ(apart.frames(), together.frames());
        EXPECT_LE(relativeDifference(together, apart), c.tolerance);
        EXPECT_GT(rms(apart.channels[1], 0, apart.frames()), 0.05);
    }
}

TEST(LoopRenderer, SplitChannelRenderIsCancelledToo) {
    const StereoBuffer source = sine(16000, 32000, 440.0);
    for (int trueFrom : {1, 2, 6}) {
        LoopRenderControl control{CountingCancel{trueFrom}, true};
        EXPECT_THROW(renderLoop(source, Cue{}, 120, 0, false, 100, 0, false, 1, false, control), LoopRenderCancelled);
    }
}

// The short window where it holds the beats, the standard window everywhere else. Loops that are
// not transposed keep their beats with the short window further down.
TEST(LoopRenderer, EngineIsChosenByStretchRatioAndTransposition) {
    constexpr bool kTransposed = true;
    constexpr bool kUntransposed = false;
    struct Case {
        double ratio;
        bool transposed;
        StretchEngine engine;
    };
    const Case cases[] = {
        {0.05, kTransposed, StretchEngine::FinerStandard},      {0.86, kTransposed, StretchEngine::FinerStandard},
        {0.87, kTransposed, StretchEngine::FinerShortWindow},   {1.0, kTransposed, StretchEngine::FinerShortWindow},
        {1.2, kTransposed, StretchEngine::FinerShortWindow},    {1.33, kTransposed, StretchEngine::FinerShortWindow},
        {1.34, kTransposed, StretchEngine::FinerStandard},      {std::sqrt(2.0), kTransposed, StretchEngine::FinerStandard},
        {8.0, kTransposed, StretchEngine::FinerStandard},       {kNaN, kTransposed, StretchEngine::FinerStandard},
        {0.05, kUntransposed, StretchEngine::FinerStandard},    {0.71, kUntransposed, StretchEngine::FinerStandard},
        {0.72, kUntransposed, StretchEngine::FinerShortWindow}, {100.0 / 120.0, kUntransposed, StretchEngine::FinerShortWindow},
        {0.86, kUntransposed, StretchEngine::FinerShortWindow}, {1.0, kUntransposed, StretchEngine::FinerShortWindow},
        {1.33, kUntransposed, StretchEngine::FinerShortWindow}, {1.34, kUntransposed, StretchEngine::FinerStandard},
        {8.0, kUntransposed, StretchEngine::FinerStandard},     {kNaN, kUntransposed, StretchEngine::FinerStandard},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loopStretchEngine(c.ratio, c.transposed), c.engine) << c.ratio << (c.transposed ? " transposed" : "");
}

// Through the tempi and the transposition, chop and screw's octave included.
TEST(LoopRenderer, EngineForALoopFollowsItsRatioAndWhetherItIsTransposed) {
    struct Case {
        double sourceTempo, targetTempo;
        int semitones;
        StretchEngine engine;
    };
    const Case cases[] = {
        {100, 120, 0, StretchEngine::FinerShortWindow},   // the 16-bar drum loop at the default tempo, r 0.83
        {100, 120, -1, StretchEngine::FinerStandard},     // a semitone down, r 0.79
        {100, 120, -12, StretchEngine::FinerStandard},    // chop and screw
        {87, 120, 0, StretchEngine::FinerShortWindow},    // r 0.725
        {85, 120, 0, StretchEngine::FinerStandard},       // r 0.71
        {120, 100, 0, StretchEngine::FinerShortWindow},   // r 1.2
        {120, 100, 5, StretchEngine::FinerStandard},      // r 1.6
        {500, 100, 0, StretchEngine::FinerStandard},      // 220 / 100 after the clamp
    };
    for (const Case& c : cases)
        EXPECT_EQ(loopStretchEngineFor(c.sourceTempo, c.targetTempo, c.semitones), c.engine)
            << c.sourceTempo << " -> " << c.targetTempo << ", " << c.semitones << " semitones";
}

TEST(LoopRenderer, StretchRatioIsTempoRatioTimesPitchFactor) {
    struct Case {
        double sourceTempo, targetTempo;
        int semitones;
        double ratio;
    };
    const Case cases[] = {
        {120, 120, 0, 1.0},
        {120, 100, 0, 1.2},
        {100, 120, 12, 5.0 / 3.0},
        {120, 120, -12, 0.5},
        {40, 220, -18, 40.0 / 220.0 * std::pow(2.0, -1.5)},
        {300, 20, 6, 5.5 * std::sqrt(2.0)},  // the tempi are clamped as the render clamps them
        {kNaN, 40, 0, 1.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(loopStretchRatio(c.sourceTempo, c.targetTempo, c.semitones), c.ratio, 1e-6)
            << c.sourceTempo << " -> " << c.targetTempo << ", " << c.semitones;
}

TEST(LoopRenderer, LoopStartsAndEndsOnSilence) {
    const StereoBuffer loop = renderPlain(sine(8000, 20000, 440.0), 0.0, 120, 100, 1);
    for (const auto& channel : loop.channels) {
        EXPECT_EQ(channel.front(), 0.0f);
        EXPECT_EQ(channel.back(), 0.0f);
        EXPECT_GT(rms(channel, 1000, channel.size() - 1000), 0.2);
    }
}

TEST(LoopRenderer, EdgeFadesAreAnEighthOfShortLoopsAnd128FramesOtherwise) {
    struct Case {
        std::size_t frames, fade;
    };
    for (const Case& c : {Case{800, 100}, Case{1023, 127}, Case{1024, 128}, Case{100000, 128}, Case{8, 1},
                          Case{7, 0}}) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames");
        StereoBuffer loop = silence(48000, c.frames);
        for (auto& channel : loop.channels) std::fill(channel.begin(), channel.end(), 2.0f);
        fadeLoopEdges(loop);
        for (const auto& channel : loop.channels) {
            for (std::size_t i = 0; i < c.fade; ++i) {
                const float gain = static_cast<float>(i) / static_cast<float>(c.fade);
                ASSERT_EQ(channel[i], 2.0f * gain) << i;
                ASSERT_EQ(channel[c.frames - 1 - i], 2.0f * gain) << i;
            }
            for (std::size_t i = c.fade; i < c.frames - c.fade; ++i) ASSERT_EQ(channel[i], 2.0f) << i;
        }
    }
}

// 4 bars at 120 BPM and 48000 Hz: eighths of 12000 frames. Each sample holds its own index + 1,
// so every output sample tells where it came from and with what gain.
TEST(LoopRenderer, ChopAndScrewRepeatsTheThirdAndSeventhEighthOfEachBarWithSliceFades) {
    StereoBuffer loop = silence(48000, 384000);
    for (std::size_t i = 0; i < loop.frames(); ++i) {
        loop.channels[0][i] = static_cast<float>(i + 1);
        loop.channels[1][i] = -static_cast<float>(i + 1);
    }
    const StereoBuffer before = loop;
    chopAndScrewLoop(loop, 48000, 120);

    // Frames 36000..47999 play frames 24000..35999, faded in from 0 and at half gain 32 frames in.
    EXPECT_EQ(loop.channels[0][36000], 0.0f);
    EXPECT_EQ(loop.channels[0][36032], before.channels[0][24032] * 0.5f);
    EXPECT_EQ(loop.channels[1][36032], before.channels[1][24032] * 0.5f);
    EXPECT_EQ(loop.channels[0][40000], before.channels[0][28000]);
    EXPECT_EQ(loop.channels[0][47999 - 16], before.channels[0][35999 - 16] * 0.265625f);

    constexpr int kSourceSlice[8] = {0, 1, 2, 2, 4, 5, 6, 6};
    for (std::size_t n = 0; n < loop.frames(); n += 7) {
        const std::size_t slice = n / 12000, inside = n % 12000;
        const std::size_t from = (slice - slice % 8 + kSourceSlice[slice % 8]) * 12000 + inside;
        const double fade = std::min({1.0, inside / 64.0, (12000.0 - static_cast<double>(inside)) / 64.0});
        ASSERT_EQ(loop.channels[0][n], before.channels[0][from] * static_cast<float>(fade)) << n;
        ASSERT_EQ(loop.channels[1][n], before.channels[1][from] * static_cast<float>(fade)) << n;
    }
}

// Through the stretcher: the fourth eighth of the bar is the third once more, the eighth the seventh,
// and every slice starts from silence. At 8000 Hz and 120 BPM an eighth is 2000 frames.
TEST(LoopRenderer, ChopAndScrewLoopRepeatsSlicesAfterStretching) {
    StereoBuffer source = sine(8000, 40000, 300.0);
    for (std::size_t i = 0; i < source.frames(); ++i) source.channels[1][i] *= static_cast<float>(i % 5000) / 5000.0f;
    const StereoBuffer loop = renderLoop(source, Cue{}, 100, 0, false, 120, 0, false, 1, true);
    ASSERT_EQ(loop.frames(), 16000u);
    for (const auto& channel : loop.channels) {
        for (std::size_t p = 0; p < 2000; ++p) ASSERT_EQ(channel[6000 + p], channel[4000 + p]) << p;
        for (std::size_t p = 0; p < 2000 - 128; ++p) ASSERT_EQ(channel[14000 + p], channel[12000 + p]) << p;
        for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(channel[k * 2000], 0.0f) << k;
        EXPECT_FALSE(std::equal(channel.begin() + 2000, channel.begin() + 4000, channel.begin() + 4000));
    }
}

TEST(LoopRenderer, TranspositionComparesRelativeMajorsFoldedToATritone) {
    const KeyCase cases[] = {
        {0, false, 7, false, false, -5},   // C -> G
        {0, false, 6, false, false, 6},    // C -> F#
        {6, false, 0, false, false, -6},   // F# -> C
        {9, true, 0, false, false, 0},     // Am -> C
        {4, true, 0, false, false, 5},     // Em -> C
        {0, false, 0, false, true, -12},   // same key, chop and screw
        {7, false, 7, false, true, -12},
        {0, false, 6, false, true, -6},
        {6, false, 0, false, true, -18},
        {0, false, 11, false, false, -1},
        {11, false, 0, false, false, 1},
        {0, false, 9, true, false, 0},     // C -> Am
        {INT_MAX, true, INT_MIN, true, false, -3},  // far outside the pitch classes, still folded
        {INT_MIN, false, INT_MAX, false, false, 3},
    };
    for (const KeyCase& c : cases)
        EXPECT_EQ(loopTransposition(c.sourceKey, c.sourceMinor, c.targetKey, c.targetMinor, c.chopAndScrew),
                  c.semitones)
            << c.sourceKey << (c.sourceMinor ? "m" : "") << " -> " << c.targetKey << (c.targetMinor ? "m" : "")
            << (c.chopAndScrew ? " chop and screw" : "");
}

TEST(LoopRenderer, TransposesAToneByTheKeyDifference) {
    const KeyCase cases[] = {{0, false, 7, false, false, -5}, {0, false, 6, false, false, 6},
                          {9, true, 0, false, false, 0},   {4, true, 0, false, false, 5},
                          {2, false, 2, false, true, -12}};
    const StereoBuffer source = sine(8000, 20000, 440.0);
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.semitones << " semitones");
        const StereoBuffer loop = renderLoop(source, Cue{}, 120, c.sourceKey, c.sourceMinor, 120, c.targetKey,
                                             c.targetMinor, 1, c.chopAndScrew);
        const double expected = 440.0 * std::pow(2.0, c.semitones / 12.0);
        EXPECT_NEAR(zeroCrossingFrequency(loop.channels[0], 1000, 15000, 8000), expected, expected * 0.01);
    }
}

// The check is polled all through the stretch, not only up front, and the render ends at the
// first poll that sees it true.
TEST(LoopRenderer, CancelCheckIsPolledThroughoutAndEndsTheRender) {
    const StereoBuffer source = sine(16000, 32000, 440.0);
    const CountingCancel never{INT_MAX};
    renderLoop(source, Cue{}, 120, 0, false, 120, 0, false, 1, false, LoopRenderControl{never});
    const int pollsOfAWholeRender = *never.polls;
    EXPECT_GE(pollsOfAWholeRender, 10);

    for (int trueFrom : {1, 2, pollsOfAWholeRender / 2, pollsOfAWholeRender - 1}) {
        SCOPED_TRACE(testing::Message() << "true from poll " << trueFrom);
        const CountingCancel cancel{trueFrom};
        try {
            renderLoop(source, Cue{}, 120, 0, false, 120, 0, false, 1, false, LoopRenderControl{cancel});
            ADD_FAILURE() << "the render was not cancelled";
        } catch (const LoopRenderCancelled& e) {
            EXPECT_STREQ(e.what(), "Loop rendering cancelled.");
        }
        EXPECT_EQ(*cancel.polls, trueFrom);
    }
}

// Clicks on the beats of a 120 BPM source land on the beats of the 100 BPM loop, also when
// transposed. Below -6 semitones the transposition comes with chop and screw. Untransposed loops
// also when sped up into the short window's lower reach (the drum loop's 100 -> 120 BPM among them).
// At the rates the engine runs at: the stretcher's windows do not shrink with the rate.
TEST(LoopRenderer, StretchedClicksStayOnTheBeatGrid) {
    constexpr double kRate = 48000;
    struct Case {
        double sourceTempo, targetTempo;
        int sourceKey, targetKey;
        bool chopAndScrew;
    };
    for (const Case& c : {Case{120, 100, 0, 0, false}, Case{120, 100, 0, 6, false}, Case{120, 100, 6, 0, false},
                          Case{120, 100, 0, 3, true}, Case{120, 100, 6, 0, true}, Case{100, 120, 0, 0, false},
                          Case{87, 120, 0, 0, false}}) {
        SCOPED_TRACE(testing::Message() << c.sourceTempo << " -> " << c.targetTempo << " BPM, "
                                        << loopTransposition(c.sourceKey, false, c.targetKey, false, c.chopAndScrew)
                                        << " semitones");
        const StereoBuffer clicks = clickTrack(kRate, c.sourceTempo, 360.0 / c.sourceTempo);
        const StereoBuffer loop = renderLoop(clicks, Cue{}, c.sourceTempo, c.sourceKey, false, c.targetTempo,
                                             c.targetKey, false, 1, c.chopAndScrew);
        const double beatFrames = 60.0 / c.targetTempo * kRate;
        ASSERT_EQ(loop.frames(), static_cast<std::size_t>(std::llround(4 * beatFrames)));
        for (int beat = 1; beat < 4; ++beat) {  // the first beat lies in the edge fade
            const double expected = beat * beatFrames;
            EXPECT_NEAR(onsetFrame(loop.channels[0], expected, 0.04 * kRate), expected, 0.005 * kRate) << "beat " << beat;
        }
    }
}

}  // namespace
}  // namespace qrv
