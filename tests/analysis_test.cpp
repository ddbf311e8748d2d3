// Music analysis: fallbacks, front end, key, tempo and grid, sections and summary.
#include "analysis/Analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/AnalysisStages.h"
#include "tests/support/TestAudio.h"

namespace qrv {
namespace {

using namespace analysis;

// Summaries of analysed audio end with this sentence; the expected texts below append it to the
// part that varies.
constexpr const char* kClosing =
    "Downbeats assume 4/4 and use bass-accent heuristics; breakdown/drop labels are energy-based estimates.";

using test::silence;

// Deterministic white noise in -1..1.
class Noise {
public:
    float next() {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on
        // every platform.
        state_ = state_ * 1664525u + 1013904223u;
        // The upper 24 bits give 0..16777215; dividing by 2^23 and subtracting 1 maps them to -1
        // up to just below 1, and each such value fits a float exactly.
        return static_cast<float>(static_cast<double>(state_ >> 8) / 8388608.0 - 1.0);
    }

private:
    // The fixed seed makes every new Noise replay the same sequence, so two buffers built with the
    // same arguments are identical and can be compared.
    std::uint32_t state_ = 12345;
};

// Both channels get the same samples, so tests can compare the analysed signal with channel 0
// directly.
StereoBuffer noise(double rate, std::size_t frames, float gain = 0.3f) {
    StereoBuffer b = silence(rate, frames);
    Noise n;
    for (std::size_t i = 0; i < frames; ++i) b.channels[0][i] = b.channels[1][i] = gain * n.next();
    return b;
}

// Adds a percussive hit at `time`: a noise tick, with a low kick under it when `kick` is set.
void addHit(StereoBuffer& b, double time, bool kick, float gain = 0.5f) {
    const double rate = b.sampleRate;
    const auto first = static_cast<std::size_t>(std::llround(time * rate));
    const auto length = static_cast<std::size_t>(0.06 * rate);
    // A fresh generator per hit gives every hit the same tick, so beats differ only by the
    // optional kick and their place in the buffer.
    Noise n;
    // The second condition cuts a hit that starts close to the end of the buffer instead of
    // writing past it.
    for (std::size_t i = 0; i < length && first + i < b.frames(); ++i) {
        const double t = static_cast<double>(i) / rate;
        // The tick fades with a 6 ms time constant and the 55 Hz kick below with 50 ms, so the
        // kick still carries low-frequency energy after the tick has gone.
        double v = 0.6 * n.next() * std::exp(-t / 0.006);
        if (kick) v += 1.2 * std::sin(2.0 * std::numbers::pi * 55.0 * t) * std::exp(-t / 0.05);
        const auto s = static_cast<float>(gain * v);
        b.channels[0][first + i] += s;
        b.channels[1][first + i] += s;
    }
}

// Hits on every beat from `lead` seconds; kicks only on the beats whose index mod 4 is `kickBeat`.
StereoBuffer beatTrack(double bpm, double seconds, double rate, double lead, int kickBeat) {
    StereoBuffer b = silence(rate, static_cast<std::size_t>(seconds * rate));
    const double period = 60.0 / bpm;
    // A negative kickBeat puts a kick on every beat, which leaves no bar accent. With 120 BPM,
    // lead 0.3 and kickBeat 1 the kicks fall at 0.8, 2.8, 4.8 s and so on.
    for (int k = 0; lead + k * period < seconds; ++k) addHit(b, lead + k * period, kickBeat < 0 || k % 4 == kickBeat);
    return b;
}

void addTone(StereoBuffer& b, double from, double to, double hz, float gain) {
    const double rate = b.sampleRate;
    const auto first = static_cast<std::size_t>(from * rate);
    const auto last = std::min(b.frames(), static_cast<std::size_t>(to * rate));
    for (std::size_t i = first; i < last; ++i) {
        // The phase counts from the start of the buffer, not from `from`, so a note shared by two
        // adjacent chords runs on without a click at the boundary.
        const auto s = static_cast<float>(gain * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
        b.channels[0][i] += s;
        b.channels[1][i] += s;
    }
}

// Equal temperament with note 69 at 440 Hz; twelve notes lower, 57, is 220 Hz.
double midiHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

AnalysisResult analyzeQuietly(const StereoBuffer& b) { return analyze(b, {}, {}); }

// ---- Fallbacks -------------------------------------------------------------------------------

TEST(AnalysisFallback, UnusableInputGivesTheInvalidResult) {
    // The rates 999 and 768001 lie one step outside the accepted range, whose two ends
    // LimitRatesAreAnalysed covers. The noise is loud enough that only the rate can cause the
    // refusal.
    const std::vector<StereoBuffer> inputs = {silence(48000, 0), noise(999, 5000), noise(768001, 5000),
                                              noise(std::nan(""), 5000),
                                              noise(std::numeric_limits<double>::infinity(), 5000)};
    for (const StereoBuffer& b : inputs) {
        std::vector<float> reports;
        const AnalysisResult r = analyze(
            b, [] { return false; }, [&](float p) { reports.push_back(p); });
        EXPECT_EQ(r.summary,
                  "No usable audio: the file is empty or its sample rate is invalid. Tempo/key defaults are 120 "
                  "BPM and C major; confidence is zero.");
        for (const Cue& c : r.cues) {
            EXPECT_EQ(c.label, "Unavailable: no usable audio");
            EXPECT_EQ(c.start, 0.0);
            EXPECT_EQ(c.score, 0.0);
        }
        EXPECT_TRUE(r.waveform.empty());
        EXPECT_TRUE(r.frames.empty());
        EXPECT_TRUE(r.downbeats.empty());
        EXPECT_TRUE(r.sections.empty());
        EXPECT_EQ(r.bpm, 120.0);
        EXPECT_EQ(r.key, 0);
        EXPECT_FALSE(r.minor);
        EXPECT_EQ(r.tempoConfidence, 0.0);
        EXPECT_EQ(r.keyConfidence, 0.0);
        // Even refused input reports both the start and the end, so a progress display does not
        // hang at zero.
        EXPECT_EQ(reports, (std::vector<float>{0.0f, 1.0f}));
    }
}

TEST(AnalysisFallback, LimitRatesAreAnalysed) {
    for (double rate : {1000.0, 768000.0}) {
        // Half a second is too short for a tempo estimate, hence 120.0 BPM at 0%. Searching with
        // rfind from position 0 matches only at the start of the summary, which leaves the key
        // part open.
        const AnalysisResult r = analyzeQuietly(noise(rate, static_cast<std::size_t>(rate / 2)));
        EXPECT_EQ(r.summary.rfind("120.0 BPM (tempo confidence 0%)", 0), 0u) << rate << ": " << r.summary;
        EXPECT_FALSE(r.frames.empty());
    }
}

TEST(AnalysisFallback, TenSecondsOfSilence) {
    std::vector<float> reports;
    const AnalysisResult r = analyze(silence(48000, 480000), {}, [&](float p) { reports.push_back(p); });
    EXPECT_EQ(r.summary,
              "Silent or near-silent audio: no reliable tempo, downbeat or key. Displayed 120 BPM / C major grid "
              "is a fallback; confidence is zero.");
    // The fallback grid has 2 s bars at 120 BPM; a downbeat at 10 s is left out because it would
    // lie on the end of the audio.
    EXPECT_EQ(r.downbeats, (std::vector<double>{0, 2, 4, 6, 8}));
    // A loop of four bars lasts 8 s, so starts 0 and 2 fit in 10 s, while 4 + 8 = 12 would run
    // past the end. The last two zeros belong to unavailable cues, not to loops at the start.
    const std::array<double, 4> starts = {0, 2, 0, 0};
    const std::array<const char*, 4> labels = {"Fallback grid: silence", "Fallback grid: silence",
                                               "Unavailable: no distinct complete loop",
                                               "Unavailable: no distinct complete loop"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r.cues[i].start, starts[i]) << i;
        EXPECT_EQ(r.cues[i].score, 0.0) << i;
        EXPECT_EQ(r.cues[i].label, labels[i]) << i;
    }
    EXPECT_EQ(r.waveform, std::vector<float>(2048, 0.0f));
    EXPECT_TRUE(r.frames.empty());
    EXPECT_TRUE(r.sections.empty());
    EXPECT_EQ(reports, (std::vector<float>{0.0f, 1.0f}));
}

TEST(AnalysisFallback, SilenceShorterThanOneLoopKeepsTheShortLabel) {
    // At 7 s not even a loop from 0 fits, yet the downbeat grid is still filled in: it depends on
    // the duration alone, not on whether a loop is usable.
    const AnalysisResult r = analyzeQuietly(silence(48000, 7 * 48000));
    EXPECT_EQ(r.downbeats, (std::vector<double>{0, 2, 4, 6}));
    for (const Cue& c : r.cues) {
        EXPECT_EQ(c.label, "Unavailable: audio is shorter than requested loop");
        EXPECT_EQ(c.score, 0.0);
    }
}

TEST(AnalysisFallback, OneNonZeroSampleIsAnalysed) {
    StereoBuffer b = silence(48000, 1);
    // A single sample is the shortest input that is neither empty nor silent. It must pass through
    // every stage and yield one overview value, one chroma frame and one section.
    b.channels[0][0] = b.channels[1][0] = 0.5f;
    const AnalysisResult r = analyzeQuietly(b);
    ASSERT_EQ(r.waveform.size(), 1u);
    EXPECT_GT(r.waveform[0], 0.0f);
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].time, 0.0);
    EXPECT_EQ(r.summary, std::string("120.0 BPM (tempo confidence 0%), C major (key confidence 0%). ") +
                             "Insufficient rhythmic evidence: tempo uses the 120 BPM fallback. " +
                             "Ambiguous tonal center: set the key manually if needed. " + kClosing);
    EXPECT_EQ(r.downbeats, std::vector<double>{0.0});
    ASSERT_EQ(r.sections.size(), 1u);
    for (const Cue& c : r.cues) EXPECT_EQ(c.label, "Unavailable: audio is shorter than requested loop");
}

TEST(AnalysisFallback, NonFiniteSamplesCountAsZero) {
    StereoBuffer b = silence(12000, 24000);
    // All other samples are zero, so the silent verdict can only come out if NaN and infinity are
    // replaced before the level is measured; one surviving value would spoil the sums.
    for (std::size_t i = 0; i < b.frames(); i += 7) {
        b.channels[0][i] = std::numeric_limits<float>::quiet_NaN();
        b.channels[1][i] = std::numeric_limits<float>::infinity();
    }
    const AnalysisResult r = analyzeQuietly(b);
    EXPECT_EQ(r.summary.rfind("Silent or near-silent audio", 0), 0u);
}

// ---- Front end -------------------------------------------------------------------------------

TEST(AnalysisFrontEnd, FrameCountsAndChromaFrameTimes) {
    // At 12000 Hz the mono signal has one sample per source frame.
    for (std::size_t n : {1u, 256u, 257u, 1025u, 3000u, 12000u}) {
        const AnalysisResult r = analyzeQuietly(noise(12000, n));
        // Spectral frames start every 256 samples, so 256 samples give one frame and 257 give two.
        const std::size_t frames = (n - 1) / 256 + 1;
        // One chroma frame is kept for every fourth spectral frame. For 1025 samples there are
        // 1024 / 256 + 1 = 5 spectral frames, so 4 / 4 + 1 = 2 chroma frames, the second at 1024 /
        // 12000 s.
        ASSERT_EQ(r.frames.size(), (frames - 1) / 4 + 1) << n;
        for (std::size_t i = 0; i < r.frames.size(); ++i)
            EXPECT_DOUBLE_EQ(r.frames[i].time, static_cast<double>(i) * 1024.0 / 12000.0) << n;
        EXPECT_EQ(r.waveform.size(), std::min<std::size_t>(n, 2048)) << n;
    }
}

TEST(AnalysisFrontEnd, SampleCountFollowsTheRate) {
    // The overview has one value per mono sample below 2048 samples: M = ceil(n * 12000 / rate).
    const struct {
        double rate;
        std::size_t frames;
        // The count rounds up: 4001 frames at 48000 Hz make 1000.25 and so 1001 samples. At 44100
        // Hz, 4410 frames make exactly 1200, and one more frame makes 1200.27 and so 1201.
        std::size_t mono;
    } cases[] = {{48000, 4001, 1001}, {44100, 4410, 1200}, {44100, 4411, 1201}, {1000, 100, 1200}, {192000, 16, 1}};
    for (const auto& c : cases) EXPECT_EQ(analyzeQuietly(noise(c.rate, c.frames)).waveform.size(), c.mono) << c.rate;
}

TEST(AnalysisFrontEnd, TwelveKilohertzIsCopiedSampleForSample) {
    // Exact equality needs three things: a 12000 Hz source, so nothing is resampled; fewer than
    // 2048 samples, so each overview value covers one sample; and a gain of 0.9, so no peak
    // reaches the cap of 1.
    const StereoBuffer b = noise(12000, 1500, 0.9f);
    const AnalysisResult r = analyzeQuietly(b);
    ASSERT_EQ(r.waveform.size(), 1500u);
    for (std::size_t i = 0; i < 1500; ++i) EXPECT_EQ(r.waveform[i], std::abs(b.channels[0][i])) << i;
}

TEST(AnalysisFrontEnd, EveryResamplingPathKeepsALevelSignal) {
    // Linear interpolation and the normalised kernel both return a constant unchanged.
    for (double rate : {1000.0, 14400.0, 16000.0, 44100.0, 48000.0, 192000.0, 768000.0}) {
        // The rates cover upsampling, the ratio 1.2 where interpolation ends (14400 Hz) and
        // kernels of growing width. Samples near both ends of the buffer are checked too, where
        // part of the kernel falls outside the audio.
        StereoBuffer b = silence(rate, static_cast<std::size_t>(rate / 4));
        for (auto& ch : b.channels) std::fill(ch.begin(), ch.end(), 0.25f);
        const AnalysisResult r = analyzeQuietly(b);
        for (float v : r.waveform) ASSERT_NEAR(v, 0.25f, 1e-6f) << rate;
    }
}

TEST(AnalysisFrontEnd, ResamplingKernelWidthFollowsTheRate) {
    // A unit impulse on the source sample under mono sample 100: its share of the triangular kernel
    // (half-width min(ceil(r), 16)) or, up to r = 1.2, the impulse itself.
    const struct {
        double rate;
        float centre;
        float neighbour;
    } cases[] = {{14400, 1.0f, 0.0f},
                 {24000, 1.0f / 3.0f, 1.0f / 9.0f},
                 {48000, 0.2f, 0.04f},
                 {192000, 1.0f / 17.0f, 1.0f / 289.0f},
                 {768000, 1.0f / 17.0f, 0.0f}};  // half-width stays 16
    for (const auto& c : cases) {
        // With half-width w, a source sample at distance d has the weight (1 - d / (w + 1)) / (w +
        // 1). At 48000 Hz r = 4 and w = 4, so the centre is 1/5 = 0.2. Mono sample 101 lies 4
        // source samples away and gets (1/5) / 5 = 0.04. At 768000 Hz it lies 64 away, beyond the
        // limit of 16, and gets 0.
        const double r = c.rate / 12000.0;
        // This yields 200 mono samples, fewer than 2048, so overview index 100 is mono sample 100
        // itself.
        StereoBuffer b = silence(c.rate, static_cast<std::size_t>(200 * r));
        const auto impulse = static_cast<std::size_t>(std::llround(100 * r));
        b.channels[0][impulse] = b.channels[1][impulse] = 1.0f;
        const AnalysisResult a = analyzeQuietly(b);
        ASSERT_EQ(a.waveform.size(), 200u) << c.rate;
        EXPECT_NEAR(a.waveform[100], c.centre, 1e-6f) << c.rate;
        EXPECT_NEAR(a.waveform[101], c.neighbour, 1e-6f) << c.rate;
        // Ten mono samples away is outside the kernel at every rate listed: at 24000 Hz it is 20
        // source samples against a half-width of 2.
        EXPECT_EQ(a.waveform[90], 0.0f) << c.rate;
    }
}

TEST(AnalysisFrontEnd, PeaksAreCappedAtOne) {
    StereoBuffer b = noise(12000, 100, 0.1f);
    // The surrounding noise stays within 0.1, so only this sample can exceed the cap, and with 100
    // samples overview index 10 is exactly this one.
    b.channels[0][10] = b.channels[1][10] = 3.0f;
    EXPECT_EQ(analyzeQuietly(b).waveform[10], 1.0f);
}

TEST(AnalysisFrontEnd, OpposedChannelsUseOneChannel) {
    // The gain 0.4 keeps even the doubled channel below at 0.8, under the cap of 1, so clipping
    // cannot make two different signals look equal.
    const StereoBuffer base = noise(12000, 6000, 0.4f);
    const std::vector<float>& x = base.channels[0];
    auto make = [&](float left, float right) {
        StereoBuffer b = silence(12000, x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            b.channels[0][i] = left * x[i];
            b.channels[1][i] = right * x[i];
        }
        return b;
    };
    // Equal energies use the left channel; a louder right channel is used alone.
    const AnalysisResult negated = analyzeQuietly(make(1.0f, -1.0f));
    // A plain average of x and -x would be silent; the result must equal that of two identical
    // left channels.
    EXPECT_EQ(negated.waveform, analyzeQuietly(make(1.0f, 1.0f)).waveform);
    EXPECT_EQ(negated.frames.size(), analyzeQuietly(make(1.0f, 1.0f)).frames.size());
    // Averaging would leave a quarter of x here. The expected buffer holds the louder right
    // channel on both sides, so its own mix is that channel.
    EXPECT_EQ(analyzeQuietly(make(0.5f, -1.0f)).waveform, analyzeQuietly(make(-1.0f, -1.0f)).waveform);
    // The mirrored case: the louder left channel is used although its sign is inverted.
    EXPECT_EQ(analyzeQuietly(make(-2.0f, 1.0f)).waveform, analyzeQuietly(make(-2.0f, -2.0f)).waveform);
}

TEST(AnalysisFrontEnd, ChannelsOfDifferentLengthsUseTheShorter) {
    StereoBuffer b = noise(12000, 3000);
    // The channels now hold 3000 and 1000 samples. The overview keeps one value per sample at this
    // size, so its length shows directly how many frames were used.
    b.channels[1].resize(1000);
    EXPECT_EQ(analyzeQuietly(b).waveform.size(), 1000u);
}

TEST(AnalysisFrontEnd, TransformMatchesADirectFourierSum) {
    std::vector<double> re(2048), im(2048, 0.0);
    Noise n;
    for (double& v : re) v = n.next();
    // The transform overwrites re and im, so the direct sum needs its own copy of the input.
    const std::vector<double> input = re;
    forwardTransform2048(re, im);
    // The bins include the constant term 0, the middle bin 1024, and 2047, which for real input
    // mirrors bin 1 and so exposes an imaginary part with the wrong sign.
    for (std::size_t k : {0u, 1u, 7u, 100u, 1023u, 1024u, 2047u}) {
        double sr = 0.0, si = 0.0;
        for (std::size_t j = 0; j < 2048; ++j) {
            // Reducing j * k modulo 2048 as integers keeps the angle within one turn. Large angles
            // would lose precision in sin and cos, and the tolerance is only 1e-9.
            const double angle = -2.0 * std::numbers::pi * static_cast<double>((j * k) % 2048) / 2048.0;
            sr += input[j] * std::cos(angle);
            si += input[j] * std::sin(angle);
        }
        EXPECT_NEAR(re[k], sr, 1e-9) << k;
        EXPECT_NEAR(im[k], si, 1e-9) << k;
    }
}

// ---- Progress and cancellation ---------------------------------------------------------------

TEST(AnalysisProgress, ReportsTheExpectedSequence) {
    // 6 s at 12000 Hz: 282 spectral frames, so reports at frames 0, 128 and 256.
    std::vector<float> reports;
    analyze(
        beatTrack(120, 6, 12000, 0.1, -1), [] { return false; }, [&](float p) { reports.push_back(p); });
    const std::vector<float> expected = {0.0f,
                                         0.08f,
                                         static_cast<float>(0.08 + 0.56 * 128.0 / 282.0),
                                         static_cast<float>(0.08 + 0.56 * 256.0 / 282.0),
                                         0.65f,
                                         0.85f,
                                         1.0f};
    // The list is compared exactly, so each expected value is calculated in double and then
    // narrowed to float; 0.08 is the report for spectral frame 0.
    EXPECT_EQ(reports, expected);
}

TEST(AnalysisProgress, CheckpointsComeInOrder) {
    // 131073 mono samples: three checks while resampling, 513 frames give five spectral reports.
    std::string events;
    // Checks and reports are written as letters into one string, which shows their order relative
    // to each other and not just their counts. 131073 samples give 131072 / 256 + 1 = 513 spectral
    // frames, with reports at frames 0, 128, 256, 384 and 512.
    analyze(
        beatTrack(120, 131073.0 / 12000.0, 12000, 0.1, -1),
        [&] {
            events += 'C';
            return false;
        },
        [&](float p) {
            // P stands for both the opening 0.0 and the spectral reports; K, T and E mark the
            // three fixed values 0.65, 0.85 and 1.0.
            events += p == 0.65f ? 'K' : p == 0.85f ? 'T' : p == 1.0f ? 'E' : 'P';
        });
    const std::size_t key = events.find('K');
    ASSERT_NE(key, std::string::npos);
    // Start, then three resampling checks, then a check before each spectral report.
    EXPECT_EQ(events.substr(0, key + 1), std::string("CP") + "CCC" + "CPCPCPCPCP" + "K");
    const std::string tail = events.substr(key + 1);
    // One check per fitted tempo candidate (at most 8), then one before 0.85 and one before 1.0.
    ASSERT_GE(tail.size(), 5u);
    // The bounds are one to eight candidate checks plus the four letters of CTCE, so 5 to 12; the
    // exact number of candidates is left open.
    ASSERT_LE(tail.size(), 12u);
    EXPECT_EQ(tail.substr(tail.size() - 4), "CTCE");
    EXPECT_EQ(tail.substr(0, tail.size() - 4), std::string(tail.size() - 4, 'C'));
}

TEST(AnalysisProgress, CancellationStopsAtTheNextCheckpoint) {
    const StereoBuffer b = beatTrack(120, 8, 12000, 0.1, -1);
    // Returns the error text, or "finished" when nothing was raised. The reports are written
    // through a reference, so they survive the exception and show how far the analysis got.
    auto run = [&](std::function<bool()> cancel, std::vector<float>& reports) {
        try {
            analyze(b, std::move(cancel), [&](float p) { reports.push_back(p); });
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("finished");
    };
    std::vector<float> early;
    EXPECT_EQ(run([] { return true; }, early), "Analysis cancelled");
    // The check comes before the first report, so an analysis cancelled from the start does not
    // even report 0.0.
    EXPECT_TRUE(early.empty());

    // Turning true after the first spectral report stops before frame 128 is reported.
    std::vector<float> during;
    // The second report, 0.08, makes the condition true; the check ahead of the next spectral
    // report then sees it.
    EXPECT_EQ(run([&] { return during.size() >= 2; }, during), "Analysis cancelled");
    EXPECT_EQ(during, (std::vector<float>{0.0f, 0.08f}));

    // Turning true after the tempo stage stops before 0.85.
    std::vector<float> late;
    // The condition depends on the last report rather than on a count, because the number of
    // spectral reports before 0.65 changes with the track length.
    EXPECT_EQ(run([&] { return !late.empty() && late.back() == 0.65f; }, late), "Analysis cancelled");
    EXPECT_EQ(late.back(), 0.65f);
}

TEST(AnalysisProgress, EmptyCallablesGiveTheSameResult) {
    const StereoBuffer b = beatTrack(100, 8, 12000, 0.0, 0);
    // Empty functions must be skipped, as calling an empty std::function raises
    // std::bad_function_call. The analysis is deterministic, so both runs can be compared for
    // exact equality.
    const AnalysisResult quiet = analyze(b, {}, {});
    const AnalysisResult watched = analyze(
        b, [] { return false; }, [](float) {});
    EXPECT_EQ(quiet.summary, watched.summary);
    EXPECT_EQ(quiet.bpm, watched.bpm);
    EXPECT_EQ(quiet.downbeats, watched.downbeats);
    EXPECT_EQ(quiet.waveform, watched.waveform);
    ASSERT_EQ(quiet.sections.size(), watched.sections.size());
    for (std::size_t i = 0; i < quiet.sections.size(); ++i)
        EXPECT_EQ(quiet.sections[i].label, watched.sections[i].label);
}

TEST(AnalysisProgress, ACallbackFailurePassesThrough) {
    const StereoBuffer b = noise(12000, 5000);
    // The callback throws at the first report. A logic_error is not a runtime_error, so this also
    // shows that the failure is not turned into the cancellation error.
    EXPECT_THROW(analyze(
                     b, [] { return false; }, [](float) { throw std::logic_error("display gone"); }),
                 std::logic_error);
}

// ---- Key -------------------------------------------------------------------------------------

constexpr std::array<double, 12> kMajorProfile = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                                  2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr std::array<double, 12> kMinorProfile = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                                  2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

// Moves the profile so that its index 0, the tonic, lands on pitch class `tonic`. With tonic 7,
// entry 0 goes to index 7 and entry 5 wraps to (5 + 7) % 12 = 0.
std::array<double, 12> rotated(const std::array<double, 12>& profile, int tonic, double scale) {
    std::array<double, 12> chroma{};
    for (int j = 0; j < 12; ++j)
        chroma[static_cast<std::size_t>((j + tonic) % 12)] = scale * profile[static_cast<std::size_t>(j)];
    return chroma;
}

TEST(KeyEstimation, RotatedProfilesAreFound) {
    const struct {
        std::array<double, 12> chroma;
        int key;
        bool minor;
    } cases[] = {{rotated(kMajorProfile, 7, 3.0), 7, false},
                 {rotated(kMinorProfile, 9, 0.5), 9, true},
                 {rotated(kMajorProfile, 0, 1.0), 0, false},
                 {rotated(kMinorProfile, 11, 2.0), 11, true}};
    for (const auto& c : cases) {
        AnalysisResult r;
        // The chroma is an exact scaled copy of a profile, so the match is perfect whatever the
        // scale. A weight of 500 in 1000 frames is above the share that limits confidence, so the
        // result is a full 1.0.
        estimateKey(r, c.chroma, 500.0, 1000.0);
        EXPECT_EQ(r.key, c.key);
        EXPECT_EQ(r.minor, c.minor);
        EXPECT_DOUBLE_EQ(r.keyConfidence, 1.0) << c.key;
    }
}

TEST(KeyEstimation, ThinMaterialKeepsTheDefaults) {
    std::array<double, 12> flat{};
    flat.fill(1.0);
    const struct {
        std::array<double, 12> chroma;
        double tonalWeight;
    } cases[] = {{rotated(kMajorProfile, 7, 1.0), 0.99}, {flat, 100.0}, {std::array<double, 12>{}, 100.0}};
    for (const auto& c : cases) {
        AnalysisResult r;
        // Each row fails for its own reason: a perfect match with a weight of 0.99, just too
        // little tonal material; a flat chroma that favours no key; and an all-zero chroma, where
        // a correlation would divide by zero. The weight of 100 rules out lack of material in the
        // last two.
        estimateKey(r, c.chroma, c.tonalWeight, 10.0);
        EXPECT_EQ(r.key, 0);
        EXPECT_FALSE(r.minor);
        EXPECT_EQ(r.keyConfidence, 0.0);
    }
}

TEST(KeyEstimation, ConfidenceFactors) {
    // One pitch class: spread 1/3.
    std::array<double, 12> single{};
    single[4] = 1.0;
    AnalysisResult one;
    estimateKey(one, single, 100.0, 10.0);
    // The spread is only an upper limit, since the other factors can lower the confidence further;
    // the margin of 1e-12 allows for rounding.
    EXPECT_LE(one.keyConfidence, 1.0 / 3.0 + 1e-12);
    EXPECT_GT(one.keyConfidence, 0.0);

    // Material: tonal weight 175 of 1000 frames halves the confidence.
    AnalysisResult half;
    // The share of tonal frames is measured against 0.35: 175 / 1000 = 0.175, and 0.175 / 0.35 =
    // 0.5. The chroma matches a profile perfectly, so no other factor lowers the result.
    estimateKey(half, rotated(kMajorProfile, 2, 1.0), 175.0, 1000.0);
    EXPECT_DOUBLE_EQ(half.keyConfidence, 0.5);
    AnalysisResult tiny;
    // The share 1.5 / 2 = 0.75 exceeds 0.35 and is capped at 1. Together with the 0.99 row above,
    // this shows that a small weight is enough once it passes the minimum.
    estimateKey(tiny, rotated(kMajorProfile, 2, 1.0), 1.5, 2.0);
    EXPECT_DOUBLE_EQ(tiny.keyConfidence, 1.0);
}

StereoBuffer triads(const std::vector<std::array<int, 3>>& chords, double chordSeconds) {
    StereoBuffer b =
        silence(12000, static_cast<std::size_t>(12000 * chordSeconds * static_cast<double>(chords.size())));
    // Each chord ends on the sample where the next begins, and three notes at 0.2 sum to at most
    // 0.6.
    for (std::size_t c = 0; c < chords.size(); ++c)
        for (int note : chords[c])
            addTone(b, chordSeconds * static_cast<double>(c), chordSeconds * static_cast<double>(c + 1), midiHz(note),
                    0.2f);
    return b;
}

TEST(KeyEstimation, RenderedTriadProgressions) {
    const struct {
        std::vector<std::array<int, 3>> chords;
        int key;
        bool minor;
    } cases[] = {
        // D major: D, G, A, D.
        {{{62, 66, 69}, {67, 71, 74}, {69, 73, 76}, {62, 66, 69}}, 2, false},
        // A minor: Am, Dm, Em, Am.
        {{{57, 60, 64}, {62, 65, 69}, {64, 67, 71}, {57, 60, 64}}, 9, true},
        // F major: F, Bb, C, F.
        {{{65, 69, 72}, {70, 74, 77}, {72, 76, 79}, {65, 69, 72}}, 5, false},
    };
    for (const auto& c : cases) {
        const AnalysisResult r = analyzeQuietly(triads(c.chords, 1.5));
        EXPECT_EQ(r.key, c.key) << r.summary;
        EXPECT_EQ(r.minor, c.minor) << r.summary;
        // At 0.4 and above the summary no longer calls the tonal center ambiguous, so these plain
        // progressions must stay clear of that warning.
        EXPECT_GT(r.keyConfidence, 0.4) << r.summary;
    }
}

// ---- Series routines -------------------------------------------------------------------------

TEST(SeriesRoutines, EdgeValues) {
    // The sums have one entry more than the series and begin with 0, so the sum of frames a to b -
    // 1 is sums[b] - sums[a].
    EXPECT_EQ(prefixSum({1, 2, 3}), (std::vector<double>{0, 1, 3, 6}));
    const std::vector<double> sums = prefixSum({2, 4, 6, 8});
    EXPECT_EQ(windowAverage(sums, 0.0, 2.0, 1.0), 3.0);
    // The start rounds down and the end rounds up, so a partly covered frame counts in full: (2 +
    // 4) / 2 = 3.
    EXPECT_EQ(windowAverage(sums, 0.5, 1.5, 1.0), 3.0);    // frames 0 and 1
    EXPECT_EQ(windowAverage(sums, -5.0, 50.0, 1.0), 5.0);  // cut to the series
    EXPECT_EQ(windowAverage(sums, 3.0, 1.0, 1.0), 0.0);
    // A lone 0.0 is the prefix sum of an empty series, so there is no frame to average and the
    // result is 0 instead of a division by zero.
    EXPECT_EQ(windowAverage({0.0}, 0.0, 1.0, 1.0), 0.0);
    EXPECT_EQ(percentile({}, 0.5), 0.0);
    // Sorted, the values are 1, 3, 5 and the position is 0.85 * 2 = 1.7. It is cut to index 1,
    // without interpolation or rounding to the nearest.
    EXPECT_EQ(percentile({5, 1, 3}, 0.85), 3.0);
    // A fraction above 1 is limited to 1 and gives the largest value.
    EXPECT_EQ(percentile({5, 1, 3}, 7.0), 5.0);
    // Lags below one frame give 0, and so does the next case, where the series is too short for
    // its lag.
    EXPECT_EQ(autocorrelation({1, 2, 3, 4}, 0.5), 0.0);
    EXPECT_EQ(autocorrelation({1, 2}, 1.0), 0.0);
    EXPECT_NEAR(autocorrelation({1, 0, 1, 0, 1, 0, 1, 0}, 2.0), 1.0, 1e-12);
    // At lag 1 each product pairs a 1 with a 0. The result of 0 shows that the mean is not
    // subtracted first; with the mean removed it would be negative.
    EXPECT_NEAR(autocorrelation({1, 0, 1, 0, 1, 0, 1, 0}, 1.0), 0.0, 1e-12);
}

// ---- Tempo and grid --------------------------------------------------------------------------

TEST(Onsets, ClosePeaksMerge) {
    // Over a silent signal every onset refines to the first 5 ms block of its window (70 ms early).
    const struct {
        std::size_t secondFrame;
        double secondValue;
        std::vector<double> times;
    } cases[] = {
        {104, 2.0, {2.145}},         // 85 ms later and stronger: replaces the first
        {104, 0.5, {2.06}},          // weaker: dropped
        {104, 1.0, {2.06}},          // equal: dropped
        {106, 0.5, {2.06, 2.19}},    // 130 ms later: appended
    };
    for (const auto& c : cases) {
        // Frame 100 lies at 100 * 256 / 12000 = 2.1333 s. Less 70 ms this is 2.0633, and rounding
        // down to a 5 ms block gives 2.06. Frame 104 gives 2.1487 and so 2.145, and frame 106
        // gives 2.1913 and so 2.19.
        std::vector<double> flux(400, 0.0);
        flux[100] = 1.0;
        flux[c.secondFrame] = c.secondValue;
        const std::vector<float> mono(400 * 256, 0.0f);
        const std::vector<Onset> onsets = detectOnsets(mono, flux, std::vector<double>(400, 0.0));
        ASSERT_EQ(onsets.size(), c.times.size()) << c.secondFrame << " " << c.secondValue;
        for (std::size_t i = 0; i < onsets.size(); ++i) EXPECT_NEAR(onsets[i].time, c.times[i], 1e-9);
    }
    // Two frames are too few to hold a peak with neighbours on both sides, so the result is empty.
    EXPECT_TRUE(detectOnsets(std::vector<float>(512, 0.0f), {0.0, 1.0}, {0.0, 0.0}).empty());
}

TEST(TempoSearch, ClickTracksAcrossTheRange) {
    for (double bpm : {60.0, 85.0, 100.0, 128.0, 140.0, 174.0, 200.0}) {
        const AnalysisResult r = analyzeQuietly(beatTrack(bpm, 24, 22050, 0.0, -1));
        // The tolerance of 0.1 also excludes half and double tempo, the usual confusion when every
        // beat sounds the same, as it does here.
        EXPECT_NEAR(r.bpm, bpm, 0.1) << r.summary;
        EXPECT_GT(r.tempoConfidence, 0.9) << r.summary;
        ASSERT_GE(r.downbeats.size(), 2u);
        // A bar is four beats, 4 * 60 / bpm seconds, and the expected value uses the estimated
        // tempo rather than the rendered one, because the grid is built from the estimate.
        EXPECT_NEAR(r.downbeats[1] - r.downbeats[0], 240.0 / r.bpm, 1e-9);
    }
}

TEST(TempoSearch, TooLittleEvidenceKeepsTheFallback) {
    const struct {
        double seconds;
        double bpm;
    } cases[] = {{3.99, 120.0}, {8.0, 36.0}};  // under 4 s; 5 hits only
    for (const auto& c : cases) {
        // At 36 BPM a beat lasts 1.667 s, so the hits fall at 0.2, 1.87, 3.53, 5.2 and 6.87 s.
        // Five hits are too few for a tempo even though the track is long enough.
        const AnalysisResult r = analyzeQuietly(beatTrack(c.bpm, c.seconds, 12000, 0.2, -1));
        EXPECT_EQ(r.bpm, 120.0);
        EXPECT_EQ(r.tempoConfidence, 0.0);
        EXPECT_EQ(r.gridOffset, 0.0);
        EXPECT_NE(r.summary.find("Insufficient rhythmic evidence: tempo uses the 120 BPM fallback. "),
                  std::string::npos);
        // The fallback grid starts at 0 with 2 s bars and ignores the first hit at 0.2 s.
        for (std::size_t i = 0; i < r.downbeats.size(); ++i) EXPECT_EQ(r.downbeats[i], 2.0 * static_cast<double>(i));
    }
}

TEST(TempoSearch, GridFitPhasesLieOnTheGrid) {
    std::vector<Onset> onsets;
    for (int k = 0; k < 20; ++k) onsets.push_back({0.13 + 0.5 * k, 1.0});
    const GridFit fit = fitGrid(onsets, 120, 10.0);
    // A beat of 0.5 s is divided into 96 phase steps of about 5.2 ms. The true phase 0.13 is 24.96
    // steps, so the fit settles near step 25, 0.1302 s, within one step.
    EXPECT_NEAR(fit.phase, 0.13, 0.5 / 96.0);
    // Dividing by the step must give a whole number, which shows that the phase is a grid position
    // and not a refined value between two steps.
    EXPECT_DOUBLE_EQ(fit.phase / (0.5 / 96.0), std::round(fit.phase / (0.5 / 96.0)));
    EXPECT_NEAR(fit.coverage, 1.0, 1e-12);
    const GridFit none = fitGrid({}, 120, 10.0);
    EXPECT_EQ(none.score, 0.0);
    EXPECT_EQ(none.phase, 0.0);
}

TEST(TempoSearch, DoubledHitsOnOneBeatCountOnce) {
    std::vector<Onset> onsets;
    for (int k = 0; k < 10; ++k) {
        onsets.push_back({0.5 * k, 1.0});
        onsets.push_back({0.5 * k + 0.004, 1.0});
    }
    // Ten seconds at 120 BPM hold 20 beats, and the pairs touch only the first 10, so coverage is
    // 10 / 20 = 0.5. Counting both hits of a pair would give 1.0.
    EXPECT_NEAR(fitGrid(onsets, 120, 10.0).coverage, 0.5, 1e-12);
}

TEST(BeatGrid, DownbeatFollowsTheKick) {
    const struct {
        double lead;
        int kickBeat;
        double offset;
    } cases[] = {{0.0, 2, 1.0}, {0.3, 0, 0.3}, {0.3, 1, 0.8}};
    for (const auto& c : cases) {
        const AnalysisResult r = analyzeQuietly(beatTrack(120, 20, 12000, c.lead, c.kickBeat));
        EXPECT_NEAR(r.bpm, 120.0, 0.1) << r.summary;
        // The offset is the time of the first kick, lead + 0.5 * kickBeat: 0 + 1.0 in the first
        // row and 0.3 + 0.5 = 0.8 in the last. Beats before it belong to no full bar.
        EXPECT_NEAR(r.gridOffset, c.offset, 0.012) << r.summary;
        ASSERT_FALSE(r.downbeats.empty());
        // The first downbeat is the offset itself, with no rounding between the two, so exact
        // equality holds.
        EXPECT_EQ(r.downbeats[0], r.gridOffset);
    }
}

// ---- Sections and summary --------------------------------------------------------------------

std::vector<BarMeasure> barsWithLevels(const std::vector<double>& levels) {
    std::vector<BarMeasure> bars;
    // The fields are start time, level, sustain and onset count. Sustain 0 with 6 onsets makes
    // each bar a rhythmic phrase by default, so any other label comes from the levels alone.
    for (std::size_t i = 0; i < levels.size(); ++i) bars.push_back({2.0 * static_cast<double>(i), levels[i], 0.0, 6.0});
    return bars;
}

TEST(Sections, BreakdownAndDropLabels) {
    const std::string B = "Breakdown boundary", D = "First drop", R = "Rhythmic phrase";
    const struct {
        std::vector<double> levels;
        std::vector<std::string> labels;
    } cases[] = {
        {{1, 1, 0.2, 0.2}, {D, R, B, R}},
        {{0.2, 0.2, 1, 1}, {R, R, D, R}},
        {{1, 0.9, 0.5}, {D, R, R}},                                // too few bars to test
        {{0.74, 0.74, 1.0, 0.0, 1.3}, {R, R, B, R, R}},            // the fallback drop is the breakdown bar
        {{1, 1, 1, 0.1, 0.1, 1, 1, 1}, {R, R, R, B, R, D, R, R}},  // a found drop wins over the fallback
    };
    for (const auto& c : cases) {
        // In the last row the level falls from 1 to 0.1 at bar 3 and returns at bar 5, so these
        // are the breakdown and the drop. A bar carries one label: in the fourth row the breakdown
        // label wins and no bar is called a drop.
        const std::vector<Cue> sections = sectionsFromBars(barsWithLevels(c.levels));
        ASSERT_EQ(sections.size(), c.labels.size());
        for (std::size_t i = 0; i < sections.size(); ++i) EXPECT_EQ(sections[i].label, c.labels[i]) << i;
    }
}

TEST(Sections, SustainAndOnsetsChooseThePhraseKind) {
    const struct {
        double sustain;
        double onsets;
        const char* label;
    } cases[] = {{0.9, 3, "Sustained phrase"}, {0.9, 6, "Rhythmic phrase"}, {0.72, 0, "Rhythmic phrase"}};
    for (const auto& c : cases) {
        // The second bar is the louder one, so it takes the fallback drop label.
        const std::vector<Cue> quiet = sectionsFromBars({{0.0, 0.0, c.sustain, c.onsets}, {2.0, 1.0, 0.0, 0.0}});
        // A sustained phrase needs both high sustain and few onsets: 0.9 with 3 onsets qualifies,
        // 0.9 with 6 does not, and 0.72 is not high enough even without onsets.
        EXPECT_EQ(quiet[0].label, c.label);
        // For the first row this is 0.15 + 0.22 * 0.5 + 0.18 * 0.9 = 0.422; the onset share stops
        // growing at 6 onsets per bar.
        EXPECT_DOUBLE_EQ(quiet[0].score, 0.15 + 0.22 * std::min(1.0, c.onsets / 6.0) + 0.18 * c.sustain);
    }
}

TEST(Sections, SyntheticArrangementMarksBreakdownAndDrop) {
    // 120 BPM, kick on every bar's first beat; loud pad in bars 0-3 and 8-13, quiet in 4-7.
    StereoBuffer b = beatTrack(120, 28, 12000, 0.0, 0);
    Noise n;
    for (std::size_t i = 0; i < b.frames(); ++i) {
        const double t = static_cast<double>(i) / 12000.0;
        const int bar = static_cast<int>(t / 2.0);
        // Bars last 2 s, so the quiet stretch runs from 8 to 16 s. The kicks continue through it,
        // so tempo and downbeats stay clear while the level drops to a twenty-fifth of the pad.
        const float gain = bar >= 4 && bar < 8 ? 0.01f : 0.25f;
        const auto s =
            static_cast<float>(gain * std::sin(2.0 * std::numbers::pi * 220.0 * t)) + 0.05f * gain * n.next();
        b.channels[0][i] += s;
        b.channels[1][i] += s;
    }
    const AnalysisResult r = analyzeQuietly(b);
    ASSERT_NEAR(r.gridOffset, 0.0, 0.012) << r.summary;
    ASSERT_EQ(r.sections.size(), 14u);
    for (std::size_t i = 0; i < r.sections.size(); ++i) {
        const char* expected = i == 4 ? "Breakdown boundary" : i == 8 ? "First drop" : nullptr;
        // The other bars may be sustained or rhythmic; only the two special labels must not appear
        // a second time.
        if (expected) {
            EXPECT_EQ(r.sections[i].label, expected) << i;
        } else {
            EXPECT_NE(r.sections[i].label, "Breakdown boundary") << i;
            EXPECT_NE(r.sections[i].label, "First drop") << i;
        }
    }
    EXPECT_EQ(r.cues[0].label, "Before strongest breakdown");
    // The breakdown begins at bar 4, 8 s, and the four-bar loop that leads up to it therefore
    // starts at 0.
    EXPECT_NEAR(r.cues[0].start, 0.0, 0.012);
    EXPECT_EQ(r.cues[1].label, "First strong drop (estimate)");
    // The drop is bar 8, and 8 * 2 s = 16 s.
    EXPECT_NEAR(r.cues[1].start, 16.0, 0.012);
}

TEST(Summary, PercentRoundingAndSentences) {
    const struct {
        double bpm;
        double tempoConfidence;
        double keyConfidence;
        int key;
        bool minor;
        double duration;
        std::size_t onsets;
        std::string text;
    } cases[] = {
        {120.0, 0.4375, 0.375, 9, true, 30.0, 40,
         "120.0 BPM (tempo confidence 44%), A minor (key confidence 38%). Weak or ambiguous pulse: check tempo and "
         "cue timing by ear. Ambiguous tonal center: set the key manually if needed. "},
        {127.96, 0.45, 0.125, 7, false, 30.0, 40,
         "128.0 BPM (tempo confidence 45%), G major (key confidence 13%). Ambiguous tonal center: set the key "
         "manually if needed. "},
        {99.94, 0.9, 0.4, 13, false, 30.0, 40, "99.9 BPM (tempo confidence 90%), C# major (key confidence 40%). "},
        {120.0, 0.0, 0.995, -1, true, 3.9, 40,
         "120.0 BPM (tempo confidence 0%), B minor (key confidence 100%). Insufficient rhythmic evidence: tempo "
         "uses the 120 BPM fallback. "},
        {120.0, 0.9, 0.9, 0, false, 30.0, 5,
         "120.0 BPM (tempo confidence 90%), C major (key confidence 90%). Insufficient rhythmic evidence: tempo "
         "uses the 120 BPM fallback. "},
    };
    for (const auto& c : cases) {
        // The confidences 0.375 and 0.125 are exact in binary, so 37.5 and 12.5 are true halves;
        // the expected 38 and 13 show that halves round up and not to the even number.
        AnalysisResult r;
        r.bpm = c.bpm;
        r.tempoConfidence = c.tempoConfidence;
        r.keyConfidence = c.keyConfidence;
        // Keys outside 0..11 wrap around: 13 becomes 1, C#, and -1 becomes 11, B.
        r.key = c.key;
        r.minor = c.minor;
        // The pulse warning appears at 0.4375 but not at 0.45, and the key warning at 0.375 but
        // not at 0.4. Under 4 s (3.9) or with only 5 onsets, the fallback sentence takes the place
        // of the pulse warning, even at a tempo confidence of 0.9.
        EXPECT_EQ(buildSummary(r, c.duration, c.onsets), c.text + kClosing);
    }
}

}  // namespace
}  // namespace qrv
