// The performance macros and the phrase-long builds.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "audio/effects/Effects.h"
#include "tests/support/EffectsRun.h"

namespace qrv {
namespace {

using test::EffectSettings;
using test::Stereo;

double meanAbs(const std::vector<float>& v, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += std::fabs(v[i]);
    return sum / static_cast<double>(to - from);
}

TEST(EffectMacros, BitCrushAtFullQuantisesToQuartersAndHolds44Samples) {
    EffectSettings s;
    s.rate = 16000;
    s.macros[kMacroBitCrush] = 1.0f;
    const Stereo out = test::processed(s, test::noise(16000, 0.9f));
    std::vector<std::size_t> changes;
    for (std::size_t i = 4000; i < out.frames(); ++i) {
        ASSERT_NEAR(out.left[i] * 4.0f, std::round(out.left[i] * 4.0f), 1e-5f) << i;
        if (std::fabs(out.left[i] - out.left[i - 1]) > 1e-4f) changes.push_back(i);  // the blend leaves ulp noise
    }
    ASSERT_GT(changes.size(), 100u);
    std::map<std::size_t, int> gaps;
    for (std::size_t k = 1; k < changes.size(); ++k) ++gaps[changes[k] - changes[k - 1]];
    // A new value can repeat the old one, so gaps are whole multiples of the hold.
    for (const auto& [gap, count] : gaps) EXPECT_EQ(gap % 44, 0u) << gap << " seen " << count << " times";
}

TEST(EffectMacros, WidthZeroIsMono) {
    EffectSettings s;
    s.macros[kMacroWidth] = 0.0f;
    s.mode = modeNumber(EffectMode::RingReactor);
    s.mix = 1;
    const Stereo out = test::processed(s, test::noise(12000, 0.8f));
    for (std::size_t i = 8000; i < out.frames(); ++i) ASSERT_EQ(out.left[i], out.right[i]) << i;
}

TEST(EffectMacros, FeedbackEchoesPingPongEveryThreeQuartersOfABeat) {
    EffectSettings s;
    s.rate = 8000;  // 4000 samples per beat: echoes every 3000
    s.macros[kMacroFeedback] = 1.0f;
    const std::size_t t0 = 2000;
    Stereo in = test::silence(t0 + 12000);
    in.left[t0] = 1.0f;
    const Stereo out = test::processed(s, in);
    struct Window { std::size_t from; bool left, right; };
    for (const Window& w : {Window{1, false, false}, Window{3000, true, false}, Window{6000, false, true},
                            Window{9000, true, false}}) {
        const std::size_t from = t0 + w.from, to = from + 2999;
        EXPECT_EQ(meanAbs(out.left, from, to) > 1e-4, w.left) << "left after " << w.from;
        EXPECT_EQ(meanAbs(out.right, from, to) > 1e-4, w.right) << "right after " << w.from;
    }
    EXPECT_EQ(out.left[t0 + 2999], 0.0f);
    EXPECT_NE(out.left[t0 + 3000], 0.0f) << "the first echo comes exactly 0.75 beat later";
}

TEST(EffectMacros, FilterEndsCutTheirBands) {
    struct Case { float filter; double hz; bool passes; };
    for (const Case& c : {Case{0.0f, 3000, false}, Case{0.0f, 30, true}, Case{1.0f, 300, false}, Case{1.0f, 14000, true},
                          Case{0.5f, 30, true}, Case{0.5f, 14000, true}}) {
        EffectSettings s;
        s.macros[kMacroFilter] = c.filter;
        const Stereo out = test::processed(s, test::sine(48000, c.hz, 48000, 0.5f));
        const double gain = meanAbs(out.left, 24000, 48000) / (0.5 * 2.0 / 3.141592653589793);
        if (c.passes)
            EXPECT_GT(gain, 0.7) << "FILTER " << c.filter << " at " << c.hz << " Hz";
        else
            EXPECT_LT(gain, 0.05) << "FILTER " << c.filter << " at " << c.hz << " Hz";
    }
}

TEST(EffectMacros, GlitchRepeatsTheStartOfItsSixteenths) {
    // At GLITCH 1 almost every sixteenth repeats its first eighth eight times: the output is
    // (up to the edges) periodic with an eighth of a sixteenth.
    EffectSettings s;
    s.rate = 16000;  // a sixteenth is 2000 samples, a repeat 250
    s.macros[kMacroGlitch] = 1.0f;
    const Stereo in = test::noise(16000, 0.8f);
    const Stereo out = test::processed(s, in);
    double repeated = 0.0, differs = 0.0;
    for (std::size_t i = 8000; i < 16000; ++i) {
        const std::size_t inSixteenth = i % 2000;
        if (inSixteenth < 250 || inSixteenth % 250 < 20 || inSixteenth % 250 > 230) continue;
        repeated += std::fabs(out.left[i] - out.left[i - 250]);
        differs += std::fabs(in.left[i] - in.left[i - 250]);
    }
    EXPECT_LT(repeated, differs * 0.01);
}

// Counts the openings of the SPECTRAL GATE over half a beat and the share of time it is open.
struct GateShape {
    int openings = 0;
    double openShare = 0.0;
};

GateShape spectralGate(double beat, int buildBars) {
    EffectSettings s;
    s.builds[kBuildSpectralGate] = true;
    s.buildBars = buildBars;
    s.beat = beat - 0.5;  // half a beat to let the switch settle
    Stereo in = test::silence(24000);
    for (std::size_t i = 0; i < in.frames(); ++i) in.left[i] = in.right[i] = i % 2 ? 0.5f : -0.5f;  // all highs
    const Stereo out = test::processed(s, in);
    GateShape shape;
    bool open = false;
    int openSamples = 0;
    for (std::size_t i = 12000; i < 24000; ++i) {
        const bool now = std::fabs(out.left[i]) > 0.05f;
        if (now && !open) ++shape.openings;
        open = now;
        openSamples += now;
    }
    shape.openShare = openSamples / 12000.0;
    return shape;
}

TEST(EffectBuilds, SpectralGateAcceleratesOverThePhraseCountedFromBeatZero) {
    // progress p = frac(beat / (4 bars)); 4 * 2^min(trunc(4p), 3) gates per beat, open for 0.78 - p / 2.
    struct Case { double beat; int bars; int openingsPerHalfBeat; double duty; };
    for (const Case& c : {Case{0.5, 4, 2, 0.77}, Case{20, 4, 4, 0.655}, Case{20, 5, 4, 0.655}, Case{20, 8, 8, 0.4675},
                          Case{12.8, 4, 16, 0.38}, Case{44.8, 8, 4, 0.58}}) {
        const GateShape shape = spectralGate(c.beat, c.bars);
        EXPECT_NEAR(shape.openings, c.openingsPerHalfBeat, 1) << "beat " << c.beat << " bars " << c.bars;
        EXPECT_NEAR(shape.openShare, c.duty - 0.01, 0.03) << "beat " << c.beat << " bars " << c.bars;
    }
}

TEST(EffectBuilds, SweepsStartWhereThePhraseStands) {
    // FILTER LIFT is a low-pass from 180 Hz at the start of the phrase to 18 kHz at its end.
    struct Case { double beat; double hz; bool passes; };
    for (const Case& c : {Case{0.5, 4000, false}, Case{30.5, 4000, true}, Case{0.5, 60, true}}) {
        EffectSettings s;
        s.builds[kBuildFilterLift] = true;
        s.buildBars = 8;
        s.beat = c.beat;
        const Stereo out = test::processed(s, test::sine(12000, c.hz, 48000, 0.5f));
        const double gain = meanAbs(out.left, 8000, 12000) / (0.5 * 2.0 / 3.141592653589793);
        if (c.passes)
            EXPECT_GT(gain, 0.6) << c.beat << " " << c.hz;
        else
            EXPECT_LT(gain, 0.1) << c.beat << " " << c.hz;
    }
}

}  // namespace
}  // namespace qrv
