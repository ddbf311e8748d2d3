// The effects' building blocks: delay ring, state-variable filter, reverb and pitch shifter.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "audio/effects/CutoffSweep.h"
#include "audio/effects/Effects.h"
#include "audio/effects/EffectsShapes.h"

namespace qrv {
namespace {

using Frame = Effects::Frame;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The size is the next power of two that holds the duration in frames plus four, and never less
// than 16. Eleven frames plus four is 15 and fits 16, 13 plus four is 17 and needs 32, and a
// duration of zero still gets 16.
TEST(EffectsRing, CapacityIsThePowerOfTwoAboveTheDurationPlusFour) {
    struct Case { double seconds, rate; std::size_t capacity; };
    for (const Case& c : {Case{0.0001, 8000, 16}, Case{0.0, 48000, 16}, Case{4.1, 48000, 262144}, Case{0.6, 48000, 32768},
                          Case{2.1, 48000, 131072}, Case{1.1, 48000, 65536}, Case{11.0 / 48000.0, 48000, 16},
                          Case{13.0 / 48000.0, 48000, 32}}) {
        Effects::Ring ring;
        ring.prepare(c.seconds, c.rate);
        EXPECT_EQ(ring.left.size(), c.capacity) << c.seconds << " s at " << c.rate;
        EXPECT_EQ(ring.right.size(), c.capacity);
        // With a power-of-two size, an AND with capacity - 1 wraps an index, so mask and size must
        // change together.
        EXPECT_EQ(ring.mask, c.capacity - 1);
        EXPECT_EQ(ring.filled, 0u);
    }
}

TEST(EffectsRing, ReadsInterpolateOnlyOverWhatWasWritten) {
    Effects::Ring ring;
    EXPECT_EQ(ring.read(1), (Frame{0, 0})) << "an unprepared ring reads silence";
    ring.prepare(0.0001, 8000);
    ring.push({0.8f, -0.4f});
    EXPECT_EQ(ring.read(1), (Frame{0.8f, -0.4f}));
    // Delay 1 is the newest frame. Half a frame further back lies a slot not yet written, which
    // counts as silence, so the result is half of 0.8 and half of 0.
    EXPECT_EQ(ring.read(1.5), (Frame{0.4f, -0.2f}));
    EXPECT_EQ(ring.read(0.2), (Frame{0.8f, -0.4f})) << "delays below 1 are read as 1";
    EXPECT_EQ(ring.read(2), (Frame{0, 0}));
    EXPECT_EQ(ring.read(std::nan("")), (Frame{0, 0}));
    EXPECT_EQ(ring.read(std::numeric_limits<double>::infinity()), (Frame{0, 0}));

    ring.push({0.0f, 1.0f});
    const Frame mid = ring.read(1.25);  // a quarter of the way from the newest frame to the one before
    EXPECT_FLOAT_EQ(mid[0], 0.2f);
    EXPECT_FLOAT_EQ(mid[1], 0.65f);

    // After these pushes the newest value is 39/16 at delay 1, so delay d reads (40 - d)/16 and
    // delay 14 gives 26/16. Sixteenths are exact in a float, which allows exact comparison. The
    // fill count stops at the capacity of 16 although 42 frames went in.
    for (int i = 0; i < 40; ++i) ring.push({static_cast<float>(i) / 16.0f, 0.0f});
    EXPECT_EQ(ring.filled, 16u);
    EXPECT_EQ(ring.read(100)[0], 26.0f / 16.0f) << "the delay is clamped to capacity - 2";
    EXPECT_EQ(ring.read(14)[0], 26.0f / 16.0f);
    EXPECT_EQ(ring.read(13)[0], 27.0f / 16.0f);
}

// A non-finite sample is stored as 0 and a finite one is clamped to -4..4. Each channel is treated
// alone, so a NaN on the left leaves the right sample in place.
TEST(EffectsRing, PushSanitisesEachChannel) {
    Effects::Ring ring;
    ring.prepare(0.01, 8000);
    struct Case { Frame in, stored; };
    for (const Case& c : {Case{{kNaN, 7.0f}, {0.0f, 4.0f}}, Case{{-kInf, -5.0f}, {0.0f, -4.0f}},
                          Case{{kInf, 1e30f}, {0.0f, 4.0f}}, Case{{3.5f, -0.25f}, {3.5f, -0.25f}}}) {
        ring.push(c.in);
        EXPECT_EQ(ring.read(1), c.stored);
    }
}

TEST(EffectsRing, ForgetHidesOldContentWithoutZeroingIt) {
    Effects::Ring ring;
    ring.prepare(0.01, 8000);
    for (int i = 0; i < 20; ++i) ring.push({1.0f, 1.0f});
    ring.forget();
    EXPECT_EQ(ring.read(1), (Frame{0, 0}));
    EXPECT_EQ(ring.left[5], 1.0f) << "forget leaves the memory alone";
    ring.push({0.5f, 0.5f});
    EXPECT_EQ(ring.read(1), (Frame{0.5f, 0.5f}));
    // The neighbour behind the new frame still holds 1.0 in memory. Blending it in would give
    // 0.75; 0.25 shows that forgotten frames count as silence in the interpolation too.
    EXPECT_EQ(ring.read(1.5), (Frame{0.25f, 0.25f}));
    EXPECT_EQ(ring.read(3), (Frame{0, 0}));

    ring.clear();
    EXPECT_EQ(ring.left[5], 0.0f);
    EXPECT_EQ(ring.filled, 0u);
}

TEST(EffectsFilter, BandPassRingsAndDecaysOnAnImpulse) {
    Effects::Filter filter;
    const auto g = static_cast<float>(std::tan(std::numbers::pi * 1000.0 / 48000.0));
    // With g = tan(pi / 48) = 0.0655 and k = 1.4, the first band output of a filter at rest is g /
    // (1 + g (g + k)) = 0.0655 / 1.096, about 0.0598.
    const float firstBand = filter.run(1.0f, g, 1.4f).band;
    EXPECT_NEAR(firstBand, 0.06f, 0.005f);
    // The early peak covers the first 48 samples, one cycle of 1000 Hz at this rate; the late peak
    // starts after 4000 samples, over 80 cycles on.
    float early = std::fabs(firstBand), late = 0.0f;
    for (int i = 1; i < 4800; ++i) {
        const float band = std::fabs(filter.run(0.0f, g, 1.4f).band);
        if (i < 48) early = std::max(early, band);
        if (i > 4000) late = std::max(late, band);
    }
    EXPECT_LT(late, early * 1e-3f);
}

// A state-variable filter with gain tan(pi f / rate) and damping k answers a sine at f with 1 / k
// on all three outputs (the analogue prototype's response at its cutoff, which the tangent
// pre-warping keeps exact), passes DC on the low-pass only and a tone near Nyquist on the high-pass.
TEST(EffectsFilter, ResponseAtTheCutoffDcAndNyquist) {
    Effects effects;
    effects.prepare(48000, 512);
    auto peaks = [&](double hz, float k) {
        // A new filter for each measurement keeps the ringing of one frequency or damping out of
        // the next.
        Effects::Filter filter;
        const float g = effects.coefficient(1000);
        std::array<float, 3> peak{};
        for (int i = 0; i < 48000; ++i) {
            const auto x = static_cast<float>(hz == 0 ? 1.0 : std::cos(2.0 * std::numbers::pi * hz * i / 48000.0));
            const Effects::Filter::Output out = filter.run(x, g, k);
            // Only the last 4800 of 48000 samples count, after the start-up transient has died
            // away. At 1000 Hz there are 48 samples to a cycle, so the sampled peak misses the
            // true one by at most 1 - cos(pi / 48), about 0.2 percent, well inside the 1 percent
            // tolerance.
            if (i >= 43200) {
                peak[0] = std::max(peak[0], std::fabs(out.low));
                peak[1] = std::max(peak[1], std::fabs(out.band));
                peak[2] = std::max(peak[2], std::fabs(out.high));
            }
        }
        return peak;
    };
    for (float k : {0.5f, 1.4f}) {
        const std::array<float, 3> atCutoff = peaks(1000, k);
        for (float p : atCutoff) EXPECT_NEAR(p, 1.0f / k, 0.01f / k) << "k " << k;
        const std::array<float, 3> dc = peaks(0, k);
        EXPECT_NEAR(dc[0], 1.0f, 1e-4f);
        EXPECT_LT(dc[1], 1e-4f);
        EXPECT_LT(dc[2], 1e-4f);
        // Sampled at 48000 Hz, this tone is an alternating sign under an envelope of 100 Hz. The
        // measured stretch spans ten cycles of that envelope, so the peak does reach full height.
        const std::array<float, 3> top = peaks(23900, k);  // a hair below Nyquist
        EXPECT_LT(top[0], 1e-3f);
        EXPECT_NEAR(top[2], 1.0f, 1e-3f);
    }
}

// The two states feed back into the next step, so one NaN or infinity left in them would spoil the
// output from then on. The filter therefore answers a bad sample with zeros and starts again from
// rest.
TEST(EffectsFilter, NonFiniteInputResetsTheState) {
    const float g = 0.3f;
    for (float bad : {kInf, -kInf, kNaN}) {
        Effects::Filter filter;
        for (int i = 0; i < 10; ++i) filter.run(0.9f, g, 1.0f);
        const Effects::Filter::Output out = filter.run(bad, g, 1.0f);
        EXPECT_EQ(out.low, 0.0f);
        EXPECT_EQ(out.band, 0.0f);
        EXPECT_EQ(out.high, 0.0f);
        EXPECT_EQ(filter.ic1, 0.0f) << bad;
        EXPECT_EQ(filter.ic2, 0.0f) << bad;
        // Afterwards it behaves exactly like a fresh filter.
        Effects::Filter fresh;
        for (int i = 0; i < 10; ++i) {
            const float x = i == 0 ? 1.0f : 0.0f;
            EXPECT_EQ(filter.run(x, g, 1.0f).low, fresh.run(x, g, 1.0f).low);
        }
    }
}

TEST(EffectsFilter, StatesStayWithinTheirLimitsOnHugeInput) {
    Effects::Filter filter;
    // The sign flips on each sample to drive the states hard in both directions; their magnitude
    // must stay at or below 32 whatever the input.
    for (int i = 0; i < 100; ++i) {
        const Effects::Filter::Output out = filter.run(i % 2 ? 1e30f : -1e30f, 0.9f, 0.2f);
        EXPECT_TRUE(std::isfinite(out.low) && std::isfinite(out.band));
        EXPECT_LE(std::fabs(filter.ic1), 32.0f);
        EXPECT_LE(std::fabs(filter.ic2), 32.0f);
    }
}

// The cutoff is held between 8 Hz and 0.44 of the rate, and NaN takes the lower limit. The upper
// limit keeps the tangent away from its pole at half the rate: unlimited, 30000 Hz at 48000 Hz
// would give tan(0.625 pi), a negative gain.
TEST(EffectsCoefficient, CutoffIsLimitedTo8HzAndTheTopOfTheBand) {
    Effects effects;
    effects.prepare(48000, 512);
    EXPECT_EQ(effects.coefficient(2), effects.coefficient(8));
    EXPECT_EQ(effects.coefficient(std::nan("")), effects.coefficient(8));
    // tan(pi x 21120 / 48000) = tan(0.44 pi) = 5.2421836; tan(pi / 48) = 0.065543463; tan(pi / 6000) = 0.00052359882.
    EXPECT_FLOAT_EQ(effects.coefficient(30000), 5.2421836f);
    EXPECT_FLOAT_EQ(effects.coefficient(1000), 0.065543463f);
    EXPECT_FLOAT_EQ(effects.coefficient(8), 0.00052359882f);
}

// Lengths scale with the rate but stay odd: a sixth of 1425 is 237.5 and gives 237, a sixth of
// 3423 is 570.5 and gives 571. At 100 Hz even the longest line would scale to about 8 samples, so
// the minimum of 17 applies to all eight.
TEST(EffectsReverb, LineLengthsAreOddAndAtLeast17) {
    struct Case { double rate; std::array<std::size_t, 8> lengths; };
    for (const Case& c : {Case{48000, {1425, 1781, 1973, 2097, 2549, 2961, 3423, 3825}},
                          Case{8000, {237, 297, 329, 349, 425, 493, 571, 637}},
                          Case{100, {17, 17, 17, 17, 17, 17, 17, 17}}}) {
        Effects::Reverb reverb;
        reverb.prepare(c.rate);
        for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(reverb.lines[i].size(), c.lengths[i]) << c.rate << " line " << i;
    }
}

// Feeds one impulse, with unequal channels, into a new reverb and returns one frame per tick, so
// the index in the result is the delay in samples.
std::vector<Frame> reverbImpulseResponse(float feedback, int ticks) {
    Effects::Reverb reverb;
    reverb.prepare(48000);
    std::vector<Frame> out;
    for (int i = 0; i < ticks; ++i) out.push_back(reverb.tick(i == 0 ? Frame{1, 0.5f} : Frame{0, 0}, feedback, 0.8f));
    return out;
}

TEST(EffectsReverb, SilentUntilTheShortestLineThenRingsDown) {
    const std::vector<Frame> out = reverbImpulseResponse(0.9f, 96000);
    for (int i = 0; i < 1425; ++i) ASSERT_EQ(out[i], (Frame{0, 0})) << i;
    // The shortest line holds 1425 samples, so the impulse written at tick 0 comes out first at
    // tick 1425.
    EXPECT_NE(out[1425][0], 0.0f);
    float early = 0, late = 0;
    for (int i = 1425; i < 6000; ++i) early = std::max(early, std::fabs(out[i][0]));
    for (int i = 90000; i < 96000; ++i) late = std::max(late, std::fabs(out[i][0]));
    EXPECT_LT(late, early * 0.01f);
    // Feedback is capped at 0.985, so a request for 2.0 must give the identical response. A loop
    // gain of 1 or more would not die away.
    EXPECT_EQ(reverbImpulseResponse(2.0f, 20000), reverbImpulseResponse(0.985f, 20000));
}

TEST(EffectsReverb, ForgetMakesOldContentUnreadable) {
    Effects::Reverb reverb;
    reverb.prepare(8000);
    // 2000 ticks fill even the longest line, 637 samples at 8000 Hz. The 3000 silent ticks below
    // then run through each line several times, so old content could not stay hidden.
    for (int i = 0; i < 2000; ++i) reverb.tick({1, 1}, 0.9f, 1.0f);
    reverb.forget();
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(reverb.tick({0, 0}, 0.9f, 1.0f), (Frame{0, 0})) << i;
}

// Four ticks at a time give exactly what single ticks give, also while the lines fill (fresh, and
// after a forget that leaves old content in them).
TEST(EffectsReverb, FourTicksAtOnceMatchSingleTicks) {
    Effects::Reverb single, four;
    single.prepare(48000);
    four.prepare(48000);
    // An xorshift generator with a fixed seed gives the same noise, between about -1 and 1, on
    // each run. The state must not start at 0, because it would stay 0.
    std::uint32_t state = 5;
    auto noise = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(state) / 4294967296.0f * 2.0f - 1.0f;
    };
    for (int round = 0; round < 2; ++round) {
        int quads = 0;
        // The loop has no step of its own: i moves by four after a block and by one after a single
        // tick. Feedback and damping are derived from i, so they are equal within a block and
        // change between blocks.
        for (int i = 0; i < 9000;) {
            std::array<Frame, 4> in;
            std::array<float, 4> amount, damping;
            for (std::size_t k = 0; k < 4; ++k) {
                in[k] = {noise(), noise()};
                amount[k] = 0.74f + 0.23f * (i % 97) / 97.0f;
                damping[k] = 0.22f + 0.2f * (i % 61) / 61.0f;
            }
            // fourAhead must be asked before each tickFour. When it says no, both reverbs take one
            // tick with the first input and the question is put again, which keeps them at the
            // same position.
            if (four.fourAhead()) {
                std::array<Frame, 4> out;
                four.tickFour(in.data(), amount.data(), damping.data(), out.data());
                for (std::size_t k = 0; k < 4; ++k) ASSERT_EQ(out[k], single.tick(in[k], amount[k], damping[k])) << round << " " << i + k;
                i += 4;
                ++quads;
            } else {
                ASSERT_EQ(four.tick(in[0], amount[0], damping[0]), single.tick(in[0], amount[0], damping[0])) << round << " " << i;
                ++i;
            }
        }
        // 9000 ticks allow at most 2250 blocks, so more than 2000 means that at least 8004 ticks
        // went through tickFour. Without this check the test could pass on single ticks alone.
        EXPECT_GT(quads, 2000) << "most ticks go four at a time, filling or not";
        single.forget();
        four.forget();
    }
}

// At ratio 1 the phase must not move, and the output is the input delayed by half the window plus
// three samples, here 240 + 3 = 243.
TEST(EffectsPitch, RatioOneIsAFixedDelay) {
    Effects effects;
    effects.prepare(48000, 512);
    Effects::Ring ring;
    ring.prepare(0.1, 48000);
    double phase = 0.0;
    const int window = 480;  // 0.01 s
    for (int n = 0; n < 2000; ++n) {
        // The input is a ramp, so the output value tells which frame was read. The channels have
        // opposite signs, which would expose a swap.
        ring.push({static_cast<float>(n) * 0.001f, -static_cast<float>(n) * 0.001f});
        const Frame out = effects.pitch(ring, 1.0, phase, 0.01);
        ASSERT_EQ(phase, 0.0);
        const int source = n - (window / 2 + 3);
        const float expected = source >= 0 ? static_cast<float>(source) * 0.001f : 0.0f;
        ASSERT_FLOAT_EQ(out[0], expected) << n;
        ASSERT_FLOAT_EQ(out[1], -expected) << n;
    }
}

TEST(EffectsPitch, ShiftedHeadsStayWithinTheWindow) {
    Effects effects;
    effects.prepare(8000, 512);
    Effects::Ring ring;
    ring.prepare(0.2, 8000);
    double phase = 0.0;
    for (int n = 0; n < 4000; ++n) {
        ring.push({1.0f, 1.0f});
        // Raising the pitch needs a shrinking delay and lowering it a growing one, so the change
        // of ratio halfway sends the phase round in both directions. It must stay in 0 to 1, with
        // 1 excluded.
        const Frame out = effects.pitch(ring, n < 2000 ? 2.0 : 0.25, phase, 0.05);
        ASSERT_GE(phase, 0.0);
        ASSERT_LT(phase, 1.0);
        // The window is 0.05 s, or 400 samples at 8000 Hz. After 500 frames the heads no longer
        // reach unwritten silence, so any ripple would come from the crossfade weights.
        if (n > 500) {
            ASSERT_NEAR(out[0], 1.0f, 1e-5f) << "the two crossfaded heads sum to unity on a constant";
        }
    }
}

// A gliding cutoff's gain must be exactly the gain of the cutoff computed afresh, however the
// exponent moves: slowly, quickly, in jumps, across the cutoff limits and through bad values.
TEST(CutoffSweep, GivesExactlyTheGainComputedAfresh) {
    // Sample i has the exponent from + step * i and the cutoff base * ratio^exponent. In the 8000
    // Hz path the limit of 3520 Hz is met where 200^q = 54.15, at q of about 0.753 or some 12670
    // samples in.
    struct Path { const char* what; double base, ratio, rate, from, step; int samples; };
    for (const Path& path : {Path{"slow rise", 180, 100, 48000, 0.0, 1.4e-6, 200000},
                             Path{"fast fall", 28, 48, 44100, 1.0, -3e-4, 3000},
                             Path{"rising into the top limit", 65, 200, 8000, 0.5, 2e-5, 30000},
                             Path{"falling through the 8 Hz floor", 40, 150, 96000, 0.2, -1e-5, 40000},
                             Path{"a knob's early glide", 20000, 0.004, 48000, 0.0, 1.4e-3, 1000},
                             Path{"a knob's glide into the top limit", 35, 200, 44100, 0.0, 9e-4, 1200}}) {
        // Each way of asking for a gain has its own object, so nothing kept between calls passes
        // from one to the other.
        CutoffSweep sweep(path.base, path.ratio), gliding(path.base, path.ratio);
        sweep.prepare(path.rate);
        gliding.prepare(path.rate);
        int differing = 0, differingGliding = 0;
        for (int i = 0; i < path.samples; ++i) {
            const double q = path.from + path.step * i;
            const float exact = filterGain(path.base * std::pow(path.ratio, q), path.rate);
            // Mismatches are counted and checked once after the loop, so a fault gives one message
            // per path instead of up to 200000. The comparison is exact, with no tolerance.
            differing += sweep.gainAtExponent(q) != exact;
            differingGliding += gliding.gainAtGlidingExponent(q) != exact;
        }
        EXPECT_EQ(differing, 0) << path.what;
        EXPECT_EQ(differingGliding, 0) << path.what << ", in long steps";

        // The same in runs of seven exponents at a time (pairs and a single one left over).
        CutoffSweep runs(path.base, path.ratio);
        runs.prepare(path.rate);
        int differingRuns = 0;
        // Only whole runs are tested: of 200000 samples the last three are left out.
        for (int i = 0; i + 7 <= path.samples; i += 7) {
            std::array<double, 7> q;
            std::array<float, 7> g;
            for (int k = 0; k < 7; ++k) q[k] = path.from + path.step * (i + k);
            runs.gainsAtGlidingExponents(q.data(), g.data(), q.size());
            for (int k = 0; k < 7; ++k) differingRuns += g[k] != filterGain(path.base * std::pow(path.ratio, q[k]), path.rate);
        }
        EXPECT_EQ(differingRuns, 0) << path.what << ", in runs";
    }

    CutoffSweep jumps(110, 65);
    jumps.prepare(48000);
    // Each bad value is followed by an ordinary one, which must not be affected by it. NaN never
    // equals NaN, so EXPECT_EQ also demands that a NaN exponent gives an ordinary number as its
    // gain.
    for (double q : {0.3, 0.9, 0.9000001, 0.0, std::nan(""), 0.5, -std::numeric_limits<double>::infinity(), 0.5, 7.0, 0.51})
        EXPECT_EQ(jumps.gainAtExponent(q), filterGain(110 * std::pow(65.0, q), 48000)) << q;
    // The same object goes on with the state the first list left. The steps range from 0.01 to
    // large jumps, so the gliding call must also be exact when the exponent does not glide.
    for (double q : {0.3, 0.31, 0.38, 0.0, std::nan(""), 0.5, std::numeric_limits<double>::infinity(), 0.52, 0.45})
        EXPECT_EQ(jumps.gainAtGlidingExponent(q), filterGain(110 * std::pow(65.0, q), 48000)) << q;

    // Given cutoffs in Hz, as a mode with a falling resonance passes them.
    CutoffSweep hz;
    hz.prepare(48000);
    int differing = 0;
    for (int i = 0; i < 48000; ++i) {
        // The cutoff falls from 7390 Hz to about 150 Hz over 12000 samples and then jumps back up,
        // four times in all.
        const double f = 7300.0 * std::exp(-0.0004 * (i % 12000)) + 90.0;
        differing += hz.gainAt(f) != filterGain(f, 48000);
    }
    EXPECT_EQ(differing, 0);
    for (double f : {5.0, 30000.0, std::nan(""), 1000.0})
        EXPECT_EQ(hz.gainAt(f), filterGain(f, 48000)) << f;
}

// Four cutoffs on one exponent give exactly their four gains computed afresh, also where some of
// them sit at a limit (8000 Hz caps the highest at 3520 Hz) and across jumps of the exponent.
TEST(CutoffSweep, FourOnOneExponentGiveExactlyTheirGains) {
    const std::array<double, 4> bases = {180, 28, 110, 260}, ratios = {100, 48, 65, 14};
    for (double rate : {48000.0, 44100.0, 8000.0}) {
        CutoffSweepQuad sweeps(bases, ratios);
        sweeps.prepare(rate);
        int differing = 0;
        double q = 0.0;
        for (int i = 0; i < 60000; ++i) {
            // The exponent starts at 0.37 and climbs by about 0.34 between jumps. The second jump
            // takes it from 0.71 past 1, so it wraps to 0.08; after the third it climbs from 0.79
            // through 1, where the cutoffs reach their highest values.
            q += i % 20000 == 0 ? 0.37 : 1.7e-5;  // a slow rise with three jumps
            if (q >= 1.0) q -= 1.0;
            const std::array<float, 4> g = sweeps.gains(q);
            for (std::size_t k = 0; k < 4; ++k) differing += g[k] != filterGain(bases[k] * std::pow(ratios[k], q), rate);
        }
        EXPECT_EQ(differing, 0) << rate;
        // Good exponents stand between the bad ones to show that all four lanes recover at once.
        for (double bad : {std::nan(""), 0.5, std::numeric_limits<double>::infinity(), 0.25}) {
            const std::array<float, 4> g = sweeps.gains(bad);
            for (std::size_t k = 0; k < 4; ++k)
                EXPECT_EQ(g[k], filterGain(bases[k] * std::pow(ratios[k], bad), rate)) << bad << " lane " << k;
        }
    }
}

// The library's round of a float. mingw-w64's round and roundf round 0.49999997f up to 1, a fault
// of that runtime alone, so the Windows build checks against rounding to nearest (which is exact)
// with ties moved away from zero.
float libraryRound(float v) {
#ifdef _WIN32
    if (!std::isfinite(v)) return std::round(v);
    // A fraction of exactly one half moves one away from zero, so 2.5 gives 3 and -2.5 gives -3.
    // Anything else goes to the nearest whole number, so 0.49999997f gives 0. The final copysign
    // keeps the sign of a zero result: -0.3 gives -0.
    const float whole = std::trunc(v);
    const float nearest = std::fabs(v - whole) == 0.5f ? whole + std::copysign(1.0f, v) : std::nearbyint(v);
    return std::copysign(nearest, v);
#else
    return std::round(v);
#endif
}

// The library's floor, round and fmod, bit for bit (the sign of zero included), on the values
// where a hand-made version goes wrong: zeros, halves, whole numbers, the top of the exact range,
// infinities and NaN.
TEST(EffectShapes, FloorRoundAndRemainderAgreeWithTheLibraryToTheBit) {
    // Comparing the bit patterns tells -0 from 0, which compare equal as numbers, and lets a NaN
    // match a NaN.
    auto bits = [](auto v) { return std::bit_cast<std::conditional_t<sizeof(v) == 8, std::uint64_t, std::uint32_t>>(v); };
    const double inf = std::numeric_limits<double>::infinity();
    // 4503599627370496 is 2^52, from which on doubles have no fraction; the value one half below
    // it is the last that floor must change.
    for (double v : {0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 2.5, -2.5, 1e-300, -1e-300, 0.9999999999999999, -0.9999999999999999,
                     4503599627370495.5, -4503599627370495.5, 4503599627370496.0, 9007199254740993.0, -1e300, inf, -inf,
                     std::nan(""), 1023.999, -4096.0001}) {
        EXPECT_EQ(bits(effect_shapes::floorOf(v)), bits(std::floor(v))) << v;
    }
    const float finf = std::numeric_limits<float>::infinity();
    // Adding 0.5 and taking the floor fails on 0.49999997f, because the float sum rounds up to 1.
    // 8388608 is 2^23, where floats stop having fractions.
    for (float v : {0.0f, -0.0f, 0.3f, -0.3f, 0.5f, -0.5f, 0.49999997f, -0.49999997f, 1.5f, -1.5f, 2.5f, -2.5f, 8388607.5f,
                    -8388607.5f, 8388608.0f, 16777215.0f, 1e30f, finf, -finf, std::nanf(""), 1023.5f, -1023.5f}) {
        EXPECT_EQ(bits(effect_shapes::roundOf(v)), bits(libraryRound(v))) << v;
    }
    struct Pair { double x, y; };
    // The result takes the sign of the first operand: 7 mod -2 is 1, -7 mod 2 is -1, and -0 stays
    // -0. Values just below a multiple are the delicate ones, since a rounded quotient can come
    // out one too high: 23999.999999 mod 1500 is 1499.999999, not a value near 0.
    for (const Pair& p : {Pair{0.0, 3.0}, Pair{-0.0, 3.0}, Pair{2.9999999999999996, 3.0}, Pair{3.0, 3.0}, Pair{47.9, 3.0},
                          Pair{48.0, 3.0}, Pair{95.99999999999999, 3.0}, Pair{96.0, 3.0}, Pair{1000.0, 3.0},
                          Pair{23999.999999, 1500.0}, Pair{0.1, 0.01}, Pair{7.0, -2.0}, Pair{-7.0, 2.0},
                          Pair{5.0, 0.0}, Pair{inf, 2.0}, Pair{2.0, std::nan("")}}) {
        EXPECT_EQ(bits(effect_shapes::remainderOf(p.x, p.y)), bits(std::fmod(p.x, p.y))) << p.x << " mod " << p.y;
    }
    // Dense sweeps through the ranges the effects use.
    int differing = 0;
    for (int i = 0; i < 100000; ++i) {
        const double x = i * 0.2713 - 3000.0;
        differing += bits(effect_shapes::floorOf(x)) != bits(std::floor(x));
        differing += bits(effect_shapes::roundOf(static_cast<float>(x) / 7.0f)) != bits(std::round(static_cast<float>(x) / 7.0f));
        const double slice = 1500.0 + (i % 7) * 0.1;
        const double pos = std::fabs(x) * 8.0;  // up to 16 slices
        differing += bits(effect_shapes::remainderOf(pos, slice)) != bits(std::fmod(pos, slice));
    }
    EXPECT_EQ(differing, 0);
}

// Both filters of a pair step exactly as two separate filters would, also when one channel
// runs away and resets while the other carries on.
TEST(EffectShapes, FilterPairStepsLikeTwoSingleFilters) {
    std::array<Effects::Filter, 2> pair{};
    Effects::Filter left, right;
    const std::vector<float> in = {0.5f, -0.25f, 1e30f, -1e30f, kInf, 0.1f, kNaN, 0.0f, 1e-25f, -0.0f, 3.0f, -kInf, 0.7f};
    for (std::size_t n = 0; n < 400; ++n) {
        // The right channel walks the same 13 values in steps of five, so trouble strikes the two
        // at different times. At n = 4 the left gets infinity while the right gets entry 23 mod 13
        // = 10, an ordinary 3.0.
        const Frame x = {in[n % in.size()], in[(n * 5 + 3) % in.size()]};
        const float g = 0.05f + 0.9f * static_cast<float>(n % 17) / 17.0f;
        const float k = 0.2f + static_cast<float>(n % 5) * 0.3f;
        const effect_shapes::FilterPairOutput both = effect_shapes::runPair(pair, x, g, k);
        const Effects::Filter::Output l = left.run(x[0], g, k);
        const Effects::Filter::Output r = right.run(x[1], g, k);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(both.low[0]), std::bit_cast<std::uint32_t>(l.low)) << n;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(both.band[0]), std::bit_cast<std::uint32_t>(l.band)) << n;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(both.high[0]), std::bit_cast<std::uint32_t>(l.high)) << n;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(both.low[1]), std::bit_cast<std::uint32_t>(r.low)) << n;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(both.band[1]), std::bit_cast<std::uint32_t>(r.band)) << n;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(both.high[1]), std::bit_cast<std::uint32_t>(r.high)) << n;
        // The stored states must match as well, since a difference there might not show in the
        // outputs until later. The cast compiles only while a filter is exactly 64 bits and
        // trivially copyable, so a new member would have to be dealt with here.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(pair[0]), std::bit_cast<std::uint64_t>(left)) << n;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(pair[1]), std::bit_cast<std::uint64_t>(right)) << n;
    }
}

}  // namespace
}  // namespace qrv
