// The eight performance macros and the four phrase-long builds, applied after the mode.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "audio/effects/Effects.h"
#include "audio/effects/EffectsShapes.h"
#include "audio/effects/LaneCos.h"

namespace qrv {
namespace {

using namespace effect_shapes;

constexpr std::int64_t kGlitchSeed = 1851936439;

// phase + advance less its floor, or 0 if that is not finite, as pitch steps it. Between 0 and 1,
// where the sum nearly always lies, the floor is 0: no conversions on the chain from one frame's
// phase to the next.
inline double advanced(double phase, double advance) {
    const double v = phase + advance;
    if (v > 0.0 && v < 1.0) return v;
    const double wrapped = v - floorOf(v);
    return std::isfinite(wrapped) ? wrapped : 0.0;
}

// Effects::pitch over the frames of a stretch it runs on, taken apart: first the phases (a short
// serial chain), then what follows from each phase alone (the two taps' delays and the crossfade
// weight, whose cosines go four at a time), and only then, frame by frame after that frame's
// push, the ring reads. Every value is the one pitch and Ring::read work out, by the same
// operations in the same order.
template <std::size_t N>
class PitchRun {
    static_assert(N % 2 == 0, "frames are prepared two at a time");

public:
    // The next frame on which the shifter runs: its phase from the one before (kept by the
    // caller in a local, which the stores here cannot alias).
    template <class Step>
    double add(const Step& step, double phase) {
        phase = advanced(phase, step.advance);
        phases[count] = phase;
        windows[count] = step.window;
        ++count;
        return phase;
    }

    // After the last add, before the stretch's first push.
    void prepare(const Effects::Ring& ring) {
        // A full ring stays full, and every tap then lies within what was pushed: the reads need
        // only their positions, found here.
        direct = ring.mask != 0 && ring.filled == ring.mask + 1 && ring.mask < (std::uint64_t{1} << 31);
        const auto longest = static_cast<double>(static_cast<std::int64_t>(ring.mask - 1));
        std::array<float, N> angles;
#if defined(__SSE2__)
        // Two frames at a time; an odd count works out one frame more, which nothing reads.
        if (count % 2 != 0) {
            phases[count] = 0.0;
            windows[count] = 32.0;
        }
        const __m128d half = _mm_set1_pd(0.5), one = _mm_set1_pd(1.0), two = _mm_set1_pd(2.0), zero = _mm_setzero_pd();
        const __m128d signBit = _mm_set1_pd(-0.0), infinity = _mm_set1_pd(std::numeric_limits<double>::infinity());
        const __m128d longestDelay = _mm_set1_pd(longest);
        __m128d finite = _mm_castsi128_pd(_mm_set1_epi32(-1));
        for (std::size_t k = 0; k < count; k += 2) {
            const __m128d phase = _mm_loadu_pd(&phases[k]);
            const __m128d window = _mm_loadu_pd(&windows[k]);
            // frac(phase + 0.5): phases lie in [0, 1], so the floor is 0 or 1.
            const __m128d u = _mm_add_pd(phase, half);
            __m128d q = _mm_sub_pd(u, _mm_and_pd(_mm_cmpge_pd(u, one), one));
            if (_mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(u, zero), _mm_cmplt_pd(u, two))) != 3) [[unlikely]]
                q = _mm_setr_pd(frac(phases[k] + 0.5), frac(phases[k + 1] + 0.5));
            const __m128 angle = _mm_cvtpd_ps(_mm_mul_pd(phase, _mm_set1_pd(kTwoPi)));
            _mm_storel_pi(reinterpret_cast<__m64*>(&angles[k]), angle);
            const __m128d first = _mm_add_pd(_mm_mul_pd(phase, window), _mm_set1_pd(4.0));
            const __m128d second = _mm_add_pd(_mm_mul_pd(q, window), _mm_set1_pd(4.0));
            _mm_storeu_pd(&delays[2 * k], _mm_unpacklo_pd(first, second));
            _mm_storeu_pd(&delays[2 * k + 2], _mm_unpackhi_pd(first, second));
            // Ring::read's clamp, whole part and fraction; the delays are finite unless a window is not.
            finite = _mm_and_pd(finite, _mm_cmplt_pd(_mm_andnot_pd(signBit, _mm_unpacklo_pd(first, second)), infinity));
            finite = _mm_and_pd(finite, _mm_cmplt_pd(_mm_andnot_pd(signBit, _mm_unpackhi_pd(first, second)), infinity));
            const __m128d d1 = _mm_min_pd(_mm_max_pd(first, one), longestDelay);
            const __m128d d2 = _mm_min_pd(_mm_max_pd(second, one), longestDelay);
            const __m128i whole1 = _mm_cvttpd_epi32(d1), whole2 = _mm_cvttpd_epi32(d2);
            const __m128 f1 = _mm_cvtpd_ps(_mm_sub_pd(d1, _mm_cvtepi32_pd(whole1)));
            const __m128 f2 = _mm_cvtpd_ps(_mm_sub_pd(d2, _mm_cvtepi32_pd(whole2)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&wholes[2 * k]), _mm_unpacklo_epi32(whole1, whole2));
            _mm_storeu_ps(&fractions[2 * k], _mm_unpacklo_ps(f1, f2));
        }
        direct = direct && _mm_movemask_pd(finite) == 3;
#else
        for (std::size_t k = 0; k < count; ++k) {
            const double phase = phases[k];
            const double q = frac(phase + 0.5);
            angles[k] = static_cast<float>(kTwoPi * phase);
            delays[2 * k] = phase * windows[k] + 4.0;
            delays[2 * k + 1] = q * windows[k] + 4.0;
        }
        for (std::size_t j = 0; direct && j < 2 * count; ++j) {
            if (!std::isfinite(delays[j])) {
                direct = false;
                break;
            }
            const double d = std::clamp(delays[j], 1.0, longest);
            wholes[j] = static_cast<std::int32_t>(d);
            fractions[j] = static_cast<float>(d - static_cast<double>(wholes[j]));
        }
#endif
        laneCosines(angles.data(), weights.data(), count);
        for (std::size_t k = 0; k < count; ++k) weights[k] = 0.5f - 0.5f * weights[k];
    }

    // The next frame's output, once that frame has been pushed.
    [[gnu::always_inline]] Frame next(const Effects::Ring& ring) {
        const std::size_t k = used++;
        const float w = weights[k];
        if (!direct) [[unlikely]]
            return crossfade(ring.read(delays[2 * k]), ring.read(delays[2 * k + 1]), w);
        return crossfade(tap(ring, 2 * k), tap(ring, 2 * k + 1), w);
    }

private:
    static Frame crossfade(const Frame& a, const Frame& b, float w) {
        return {a[0] * w + b[0] * (1.0f - w), a[1] * w + b[1] * (1.0f - w)};
    }

    // Ring::read for a tap known to lie within a full ring.
    [[gnu::always_inline]] Frame tap(const Effects::Ring& ring, std::size_t j) const {
        const auto i = static_cast<std::uint64_t>(static_cast<std::int64_t>(wholes[j]));
        const float f = fractions[j];
        const std::uint64_t at = (ring.writeIndex - i) & ring.mask;
        const std::uint64_t before = (ring.writeIndex - i - 1) & ring.mask;
        const float a0 = ring.left[at], a1 = ring.right[at];
        return {a0 + (ring.left[before] - a0) * f, a1 + (ring.right[before] - a1) * f};
    }

    std::array<double, N> phases, windows;
    std::array<double, 2 * N> delays;  // each frame's two taps
    std::array<std::int32_t, 2 * N> wholes;
    std::array<float, 2 * N> fractions;
    std::array<float, N> weights;
    std::size_t count = 0, used = 0;
    bool direct = false;
};

}  // namespace

// Each macro runs over the whole stretch before the next one; each keeps its own ring and state.
void Effects::applyMacros(int frames, double S) {
    Frame* x = stretch.signal.data();
    const auto n = static_cast<std::size_t>(frames);

    // TIME WARP: centred at 0.5, up to 18 semitones either way.
    PitchRun<kStretch> warpRun;
    double phase = warpPhase;
    for (std::size_t i = 0; i < n; ++i) {
        const float warpOffset = stretch.macro[kMacroTimeWarp][i] - 0.5f;
        if (std::fabs(2.0f * warpOffset) > kSkip)
            phase = warpRun.add(remembered.warp.get(warpOffset, [this](float h) { return pitchStep(std::exp2(3.0 * h), 0.13); }),
                                phase);
    }
    warpPhase = phase;
    warpRun.prepare(warp);
    for (std::size_t i = 0; i < n; ++i) {
        warp.push(x[i]);
        const float warpOffset = stretch.macro[kMacroTimeWarp][i] - 0.5f;
        const float warpAmount = std::fabs(2.0f * warpOffset);
        if (warpAmount > kSkip) {
            const Frame w = warpRun.next(warp);
            x[i] = blend(x[i], w, std::min(1.7f * warpAmount, 1.0f));
        }
    }

    // GLITCH: each sixteenth fires with a chance of m1, the same sixteenths on every run.
    float lastRepeats = 0.0f;  // never a real count: there are 2 to 8 repeats
    double t = 0.0;            // the length of one repeat
    for (std::size_t i = 0; i < n; ++i) {
        glitch.push(x[i]);
        const float m1 = stretch.macro[kMacroGlitch][i];
        if (!(m1 > kSkip)) continue;
        const double s = 4.0 * stretch.beat[i];
        const std::int64_t sixteenth = static_cast<std::int64_t>(floorOf(s)) + kGlitchSeed;
        if (sixteenth != glitchSixteenth || glitchDraw < 0.0f) {  // one draw per sixteenth
            glitchSixteenth = sixteenth;
            glitchDraw = static_cast<float>(splitMix(sixteenth) & 0xFFFFu) / 65535.0f;
        }
        if (m1 > glitchDraw) {
            const float repeats = remembered.glitchRepeats.get(m1, [](float m) { return std::trunc(6.0f * m) + 2.0f; });
            if (repeats != lastRepeats) {
                lastRepeats = repeats;
                t = 0.25 * S / repeats;
            }
            const double pos = frac(s) * 0.25 * S;
            const double u = remainderOf(pos, t);
            const Frame v = glitch.read(pos + 1.0 - u);
            const auto window = static_cast<float>(smoothEdge(std::min(u / t, 1.0 - u / t), 0.035));
            x[i] = blend(x[i], v * window, m1);
        }
    }

    // BIT CRUSH: hold and quantise; FILTER: low-pass below the centre, high-pass above it; then
    // PITCH DIVE, down to two octaves. One loop, so that the filter's state, carried from frame
    // to frame, overlaps with the other two's work.
    PitchRun<kStretch> diveRun;
    phase = divePhase;
    for (std::size_t i = 0; i < n; ++i) {
        const float m4 = stretch.macro[kMacroPitchDive][i];
        if (m4 > kSkip)
            phase = diveRun.add(remembered.dive.get(m4, [this](float m) { return pitchStep(std::exp2(-2.0 * m), 0.12); }), phase);
    }
    divePhase = phase;
    diveRun.prepare(dive);
    // What BIT CRUSH and FILTER take from their knobs, for every frame first: while a knob glides
    // it changes from frame to frame, and its long chains (a division; a series, a division and
    // at times a tan) would hold up the filter's, carried from frame to frame, in the loop below.
    // Knobs that rest over the whole stretch (as they mostly do) are worked out once, on frame 0.
    const std::size_t knobStride = stretch.settledFrom == 0 ? 0 : 1;
    std::array<CrushStep, kStretch> crushSteps;  // where m2 > kSkip
    std::array<float, kStretch> filterGains;     // where |p| > kSkip
    const std::size_t knobFrames = knobStride == 0 ? 1 : n;
    for (std::size_t i = 0; i < knobFrames; ++i) {
        const float m2 = stretch.macro[kMacroBitCrush][i];
        if (m2 > kSkip) {
            crushSteps[i] = remembered.crush.get(m2, [](float m) {
                return CrushStep{1.0 / (43.0 * m * m * m + 1.0), std::exp2(15.0f - 13.0f * m)};
            });
        }
    }
    // The gain of max(8 Hz, 20 kHz x 0.004^-p) below the centre or max(8 Hz, 35 Hz x 200^p)
    // above it: the gain holds every cutoff to 8 Hz at least anyway. The knob mostly rests, and
    // its cutoff only moves with it; while it glides, each side's frames go to its sweep together.
    std::array<double, kStretch> lowExponents, highExponents;
    std::array<float, kStretch> lowGains, highGains;
    static_assert(kStretch <= 256, "a frame of a stretch fits a byte");
    std::array<std::uint8_t, kStretch> lowFrames, highFrames;
    std::size_t lows = 0, highs = 0;
    float lastKnob = filterMacroMemo.p;
    std::size_t lastFrame = 0;
    for (std::size_t i = 0; i < knobFrames; ++i) {
        const float p = (stretch.macro[kMacroFilter][i] - 0.5f) * 2.0f;
        if (!(std::fabs(p) > kSkip)) continue;
        if (p == filterMacroMemo.p) {
            filterGains[i] = filterMacroMemo.g;
            continue;
        }
        if (p < 0.0f) {
            lowExponents[lows] = -p;
            lowFrames[lows++] = static_cast<std::uint8_t>(i);
        } else {
            highExponents[highs] = p;
            highFrames[highs++] = static_cast<std::uint8_t>(i);
        }
        lastKnob = p;
        lastFrame = i;
    }
    if (lows + highs > 0) {
        macroLowSweep.gainsAtGlidingExponents(lowExponents.data(), lowGains.data(), lows);
        macroHighSweep.gainsAtGlidingExponents(highExponents.data(), highGains.data(), highs);
        for (std::size_t k = 0; k < lows; ++k) filterGains[lowFrames[k]] = lowGains[k];
        for (std::size_t k = 0; k < highs; ++k) filterGains[highFrames[k]] = highGains[k];
        filterMacroMemo = {lastKnob, filterGains[lastFrame]};  // for the frames to come
    }
    PairRun macroPass(macroFilter);
    for (std::size_t i = 0; i < n; ++i) {
        const float m2 = stretch.macro[kMacroBitCrush][i];
        if (m2 > kSkip) {
            const CrushStep& step = crushSteps[i * knobStride];
            crushPhase += step.advance;
            if (crushPhase >= 1.0) {
                crushPhase -= floorOf(crushPhase);
                const float q = step.levels;
                crushHold = {roundOf(x[i][0] * q) / q, roundOf(x[i][1] * q) / q};
            }
            x[i] = blend(x[i], crushHold, m2);
        }

        const float p = (stretch.macro[kMacroFilter][i] - 0.5f) * 2.0f;
        const float o = std::fabs(p);
        if (o > kSkip) {
            const bool lowPass = p < 0.0f;
            const Lanes v = lanes(x[i]);
            const FilterPairLanes out = macroPass(v, filterGains[i * knobStride], 0.9f);
            const Lanes passed = lowPass ? out.low : out.high;
            x[i] = frame(v + (passed - v) * lanes(o));
        }

        dive.push(x[i]);
        const float m4 = stretch.macro[kMacroPitchDive][i];
        if (!(m4 > kSkip)) continue;
        const Frame v = diveRun.next(dive);
        x[i] = blend(x[i], v, std::min(2.0f * m4, 1.0f));
    }

    // SPACE: the reverb runs on every sample so raising it brings in the recent tail at once;
    // four ticks at a time while its lines allow.
    auto spaceMix = [&](std::size_t i, const Frame& w) {
        const float m5 = stretch.macro[kMacroSpace][i];
        x[i] = {x[i][0] + (1.7f * w[0] - 0.2f * x[i][0]) * m5, x[i][1] + (1.7f * w[1] - 0.2f * x[i][1]) * m5};
    };
    for (std::size_t i = 0; i < n;) {
        if (i + 4 <= n && spaceReverb.fourAhead()) {
            std::array<float, 4> amount, damping;
            for (std::size_t k = 0; k < 4; ++k) {
                const float m5 = stretch.macro[kMacroSpace][i + k];
                amount[k] = 0.23f * m5 + 0.74f;
                damping[k] = 0.2f * m5 + 0.22f;
            }
            std::array<Frame, 4> w;
            spaceReverb.tickFour(&x[i], amount.data(), damping.data(), w.data());
            for (std::size_t k = 0; k < 4; ++k) spaceMix(i + k, w[k]);
            i += 4;
        } else {
            const float m5 = stretch.macro[kMacroSpace][i];
            spaceMix(i, spaceReverb.tickInline(x[i], 0.23f * m5 + 0.74f, 0.2f * m5 + 0.22f));
            ++i;
        }
    }

    // FEEDBACK: a ping-pong echo of three quarters of a beat, also running on every sample.
    const Ring::Tap echoTap = echo.tap(0.75 * S);
    for (std::size_t i = 0; i < n; ++i) {
        const float m6 = stretch.macro[kMacroFeedback][i];
        const Frame H = x[i];
        const Frame e = echo.read(echoTap);
        const Frame old = echoSmooth;
        const float newL = old[0] + (e[0] - old[0]) * 0.28f;
        echoSmooth[0] = newL;
        const float G = 0.78f * m6 + 0.1f;
        const float sendL = softClip(G * old[1] + 0.75f * H[0]);
        const float newR = old[1] + (e[1] - old[1]) * 0.28f;
        echoSmooth[1] = newR;
        const float sendR = softClip(G * newL + 0.75f * H[1]);
        echo.push({sendL, sendR});
        x[i] = {newL * m6 * 0.75f + H[0], newR * m6 * 0.75f + H[1]};
    }

    // WIDTH: 0 is mono, 0.5 unchanged, 1 doubles the side.
    for (std::size_t i = 0; i < n; ++i) {
        const float mid = (x[i][0] + x[i][1]) * 0.5f;
        const float side = (x[i][0] - x[i][1]) * stretch.macro[kMacroWidth][i];
        x[i] = {mid + side, mid - side};
    }
}

// The builds over a stretch: the four cutoffs of each frame first, then each filter in turn.
void Effects::applyBuilds(int frames, int buildBars) {
    Frame* x = stretch.signal.data();
    const auto n = static_cast<std::size_t>(frames);
    const auto& on = stretch.build;
    // The phrase is 16 or 32 beats: multiplying by the reciprocal power of two is dividing exactly.
    const double perBeat = 1.0 / (4.0 * buildBars);
    // What each frame gives the filters, one row of four per frame, worked out apart from them:
    // the four gains, the four amounts, and RESONANCE RISE's damping and lift with SPECTRAL
    // GATE's keep and level. Row i + kLead holds frame i; the rows before and after the frames
    // are zeros, which leave a filter lane off, so the filter loop below needs no range tests.
    constexpr std::size_t kLead = 3;
    alignas(16) std::array<std::array<float, 4>, kStretch + 2 * kLead> gains, amounts, shapes;
    // Each kind of work in a loop of its own, so that the long series of neighbouring frames
    // overlap rather than wait on the branches and divisions of the others.
    std::array<double, kStretch> progress;
    std::array<bool, kStretch> anyOn;
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        amounts[i + kLead] = {on[0][i], on[1][i], on[2][i], on[3][i]};
        progress[i] = frac(stretch.beat[i] * perBeat);
        anyOn[i] = on[0][i] > kSkip || on[1][i] > kSkip || on[2][i] > kSkip || on[3][i] > kSkip;
        any = any || anyOn[i];
    }
    if (!any) return;
    for (std::size_t i = 0; i < n; ++i) {
        if (anyOn[i])
            buildSweeps.gainsInto(progress[i], gains[i + kLead].data());
        else
            gains[i + kLead] = {0.0f, 0.0f, 0.0f, 0.0f};
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t row = i + kLead;
        const double p = progress[i];
        shapes[row] = {0.0f, 0.0f, 0.0f, 0.0f};
        if (on[kBuildResonanceRise][i] > kSkip) {
            shapes[row][0] = static_cast<float>(1.0 / (9.0 * p + 0.8));
            shapes[row][1] = static_cast<float>(1.2 * p + 0.5);
        }
        if (on[kBuildSpectralGate][i] > kSkip) {
            const double half = 0.5 * p;
            constexpr std::array<double, 4> kGatesPerBeat = {4.0, 8.0, 16.0, 32.0};  // 4 * 2^min(trunc(4p), 3)
            const double gatesPerBeat = kGatesPerBeat[std::min(static_cast<std::size_t>(4.0 * p), std::size_t{3})];
            const double ph = frac(gatesPerBeat * stretch.beat[i]);
            const double duty = 0.78 - half;
            const double u = ph < duty ? ph / duty : 0.0;
            shapes[row][2] = static_cast<float>(1.0 - half);
            // smoothstep(edge / width), which is 0 for a zero edge: most of the gate is 0 or 1,
            // so most frames skip one or both divisions.
            const double edge = std::min(u, 1.0 - u);
            shapes[row][3] = edge > 0.0 ? static_cast<float>(smoothEdge(edge, std::max(0.00001, 0.035 / duty))) : 0.0f;
        }
    }
    for (std::size_t r = 0; r < kLead; ++r) {
        for (auto* rows : {&gains, &amounts, &shapes}) {
            (*rows)[r] = {0.0f, 0.0f, 0.0f, 0.0f};
            (*rows)[n + kLead + r] = {0.0f, 0.0f, 0.0f, 0.0f};
        }
    }

#if defined(__SSE2__)
    // The four filters two to a register, each a frame behind the one before it: step j runs
    // FILTER LIFT on frame j and BASS VACUUM on frame j - 1 in one register, RESONANCE RISE on
    // frame j - 2 and SPECTRAL GATE on frame j - 3 in the other, each taking what the filter
    // before it gave in the step before. Every lane does what Filter::run and the build's blend
    // do on its own, and a lane whose build is off (or whose frame lies outside the stretch)
    // keeps its state and passes its input on.
    const __m128 skip = _mm_set1_ps(kSkip);
    const __m128 zero = _mm_setzero_ps();
    auto select = [](__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); };
    // The register's next states and output: the step's in the lanes whose build is on, the old
    // state and the input in the others (when all are on, as they mostly are, no lane to keep).
    auto advance = [&](const FilterStep& step, __m128 blended, __m128 in, __m128 amount, __m128& ic1, __m128& ic2) {
        const __m128 onLanes = _mm_cmpgt_ps(amount, skip);
        if (allLanes(onLanes)) {
            ic1 = step.ic1;
            ic2 = step.ic2;
            return blended;
        }
        ic1 = select(onLanes, step.ic1, ic1);
        ic2 = select(onLanes, step.ic2, ic2);
        return select(onLanes, blended, in);
    };
    auto loadPairs = [](const std::array<Filter, 2>& first, __m128& ic1, __m128& ic2) {
        const __m128 lo = _mm_loadu_ps(&first[0].ic1);       // first pair: left ic1, ic2, right ic1, ic2
        const __m128 hi = _mm_loadu_ps(&(&first)[1][0].ic1);  // the pair after it
        ic1 = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        ic2 = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    };
    auto storePairs = [](std::array<Filter, 2>& first, __m128 ic1, __m128 ic2) {
        _mm_storeu_ps(&first[0].ic1, _mm_unpacklo_ps(ic1, ic2));
        _mm_storeu_ps(&(&first)[1][0].ic1, _mm_unpackhi_ps(ic1, ic2));
    };
    auto row = [](const auto& rows, std::size_t r) { return _mm_load_ps(rows[r].data()); };
    static_assert(sizeof(buildFilter) == 16 * sizeof(float), "the build filters lie one after another");
    __m128 ic1A, ic2A, ic1B, ic2B;
    loadPairs(buildFilter[kBuildFilterLift], ic1A, ic2A);  // with BASS VACUUM's after it
    loadPairs(buildFilter[kBuildResonanceRise], ic1B, ic2B);  // with SPECTRAL GATE's after it
    __m128 outA = zero, outB = zero;
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 kA = _mm_set1_ps(1.1f);
    const __m128 gateK = _mm_set1_ps(1.4f);
    const __m128 riseDry = _mm_set1_ps(0.65f);
    for (std::size_t j = 0; j < n + kLead; ++j) {
        const std::size_t r = j + kLead;  // the row of frame j
        // Lanes: the build's own of frame j for FILTER LIFT, of frame j - 1 for BASS VACUUM, and
        // so on, each lane pair taken by one shuffle of two rows.
        const __m128 gainsNow = row(gains, r), gainsBefore = row(gains, r - 1);
        const __m128 amountsNow = row(amounts, r), amountsBefore = row(amounts, r - 1);

        // FILTER LIFT (low-pass) and BASS VACUUM (high-pass).
        const __m128 x0 = j < n ? _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(x[j].data())) : zero;
        const __m128 inA = _mm_movelh_ps(x0, outA);
        const __m128 gA = _mm_shuffle_ps(gainsNow, gainsBefore, _MM_SHUFFLE(1, 1, 0, 0));
        const __m128 amountA = _mm_shuffle_ps(amountsNow, amountsBefore, _MM_SHUFFLE(1, 1, 0, 0));
        __m128 finiteA;
        FilterStep stepA = filterStepUnchecked(ic1A, ic2A, inA, gA, _mm_add_ps(one, _mm_mul_ps(gA, _mm_add_ps(gA, kA))), kA, finiteA);
        if (!allLanes(finiteA)) [[unlikely]]
            stepA = keepFinite(stepA, finiteA);
        const __m128 passedA = _mm_shuffle_ps(stepA.low, stepA.high, _MM_SHUFFLE(3, 2, 1, 0));  // low, then high
        const __m128 blendedA = _mm_add_ps(inA, _mm_mul_ps(_mm_sub_ps(passedA, inA), amountA));
        const __m128 nextA = advance(stepA, blendedA, inA, amountA, ic1A, ic2A);

        // RESONANCE RISE (band-pass) and SPECTRAL GATE (low-pass).
        const __m128 gains2 = row(gains, r - 2), gains3 = row(gains, r - 3);
        const __m128 amounts2 = row(amounts, r - 2), amounts3 = row(amounts, r - 3);
        const __m128 shapes2 = row(shapes, r - 2), shapes3 = row(shapes, r - 3);
        const __m128 inB = _mm_shuffle_ps(outA, outB, _MM_SHUFFLE(1, 0, 3, 2));
        const __m128 gB = _mm_shuffle_ps(gains2, gains3, _MM_SHUFFLE(3, 3, 2, 2));
        const __m128 kB = _mm_shuffle_ps(shapes2, gateK, _MM_SHUFFLE(0, 0, 0, 0));  // rise's k, k, then 1.4
        const __m128 amountB = _mm_shuffle_ps(amounts2, amounts3, _MM_SHUFFLE(3, 3, 2, 2));
        __m128 finiteB;
        FilterStep stepB = filterStepUnchecked(ic1B, ic2B, inB, gB, _mm_add_ps(one, _mm_mul_ps(gB, _mm_add_ps(gB, kB))), kB, finiteB);
        if (!allLanes(finiteB)) [[unlikely]]
            stepB = keepFinite(stepB, finiteB);
        // Rise: 0.65 x + band k lift; gate: low keep + (x - low) level.
        const __m128 lift = _mm_shuffle_ps(shapes2, zero, _MM_SHUFFLE(1, 1, 1, 1));   // lift, lift, 0, 0
        const __m128 keep = _mm_shuffle_ps(zero, shapes3, _MM_SHUFFLE(2, 2, 2, 2));   // 0, 0, keep, keep
        const __m128 level = _mm_shuffle_ps(zero, shapes3, _MM_SHUFFLE(3, 3, 3, 3));  // 0, 0, level, level
        const __m128 risen = _mm_add_ps(_mm_mul_ps(riseDry, inB), _mm_mul_ps(_mm_mul_ps(stepB.band, kB), lift));
        const __m128 gated = _mm_add_ps(_mm_mul_ps(stepB.low, keep), _mm_mul_ps(_mm_sub_ps(inB, stepB.low), level));
        const __m128 targetB = _mm_shuffle_ps(risen, gated, _MM_SHUFFLE(3, 2, 1, 0));  // risen, then gated
        const __m128 blendedB = _mm_add_ps(inB, _mm_mul_ps(_mm_sub_ps(targetB, inB), amountB));
        const __m128 nextB = advance(stepB, blendedB, inB, amountB, ic1B, ic2B);

        outA = nextA;
        outB = nextB;
        if (j >= kLead) _mm_storeh_pi(reinterpret_cast<__m64*>(x[j - kLead].data()), nextB);
    }
    storePairs(buildFilter[kBuildFilterLift], ic1A, ic2A);
    storePairs(buildFilter[kBuildResonanceRise], ic1B, ic2B);
#else
    // The four filters in one loop: each depends only on its own state from frame to frame, so
    // the frames overlap.
    PairRun liftFilter(buildFilter[kBuildFilterLift]), vacuumFilter(buildFilter[kBuildBassVacuum]),
        riseFilter(buildFilter[kBuildResonanceRise]), gateFilter(buildFilter[kBuildSpectralGate]);
    for (std::size_t i = 0; i < n; ++i) {
        const std::array<float, 4>& g = gains[i + kLead];
        const std::array<float, 4>& amount = amounts[i + kLead];
        const std::array<float, 4>& shape = shapes[i + kLead];
        Lanes v = lanes(x[i]);
        if (amount[kBuildFilterLift] > kSkip) {
            const Lanes low = liftFilter(v, g[kBuildFilterLift], 1.1f).low;
            v = v + (low - v) * lanes(amount[kBuildFilterLift]);
        }
        if (amount[kBuildBassVacuum] > kSkip) {
            const Lanes high = vacuumFilter(v, g[kBuildBassVacuum], 1.1f).high;
            v = v + (high - v) * lanes(amount[kBuildBassVacuum]);
        }
        if (amount[kBuildResonanceRise] > kSkip) {
            const float k = shape[0];
            const Lanes band = riseFilter(v, g[kBuildResonanceRise], k).band;
            v = v + (lanes(0.65f) * v + band * lanes(k) * lanes(shape[1]) - v) * lanes(amount[kBuildResonanceRise]);
        }
        if (amount[kBuildSpectralGate] > kSkip) {
            const Lanes low = gateFilter(v, g[kBuildSpectralGate], 1.4f).low;
            v = v + (low * lanes(shape[2]) + (v - low) * lanes(shape[3]) - v) * lanes(amount[kBuildSpectralGate]);
        }
        x[i] = frame(v);
    }
#endif
}

}  // namespace qrv
