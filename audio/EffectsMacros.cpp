// The eight performance macros and the four phrase-long builds, applied after the mode.
#include <algorithm>
#include <cmath>

#include "audio/Effects.h"
#include "audio/EffectsShapes.h"

namespace qrv {
namespace {

using namespace effect_shapes;

constexpr std::int64_t kGlitchSeed = 1851936439;

}  // namespace

Effects::Frame Effects::applyMacros(Frame x, double beat, double S) {
    // TIME WARP: centred at 0.5, up to 18 semitones either way.
    warp.push(x);
    const float warpOffset = macro[0] - 0.5f;
    const float warpAmount = std::fabs(2.0f * warpOffset);
    if (warpAmount > kSkip) {
        const PitchStep& step =
            remembered.warp.get(warpOffset, [this](float h) { return pitchStep(std::exp2(3.0 * h), 0.13); });
        const Frame w = pitch(warp, step, warpPhase);
        x = blend(x, w, std::min(1.7f * warpAmount, 1.0f));
    }

    // GLITCH: each sixteenth fires with a chance of m1, the same sixteenths on every run.
    glitch.push(x);
    const float m1 = macro[1];
    if (m1 > kSkip) {
        const double s = 4.0 * beat;
        const std::int64_t n = static_cast<std::int64_t>(floorOf(s)) + kGlitchSeed;
        if (n != glitchSixteenth || glitchDraw < 0.0f) {  // one draw per sixteenth
            glitchSixteenth = n;
            glitchDraw = static_cast<float>(splitMix(n) & 0xFFFFu) / 65535.0f;
        }
        if (m1 > glitchDraw) {
            const float repeats = remembered.glitchRepeats.get(m1, [](float m) { return std::trunc(6.0f * m) + 2.0f; });
            const double t = 0.25 * S / repeats;
            const double pos = frac(s) * 0.25 * S;
            const double u = remainderOf(pos, t);
            const Frame v = glitch.read(pos + 1.0 - u);
            const double e = std::min(u / t, 1.0 - u / t) / 0.035;
            x = blend(x, v * static_cast<float>(smoothstep(e)), m1);
        }
    }

    // BIT CRUSH: hold and quantise.
    const float m2 = macro[2];
    if (m2 > kSkip) {
        const CrushStep& step = remembered.crush.get(m2, [](float m) {
            return CrushStep{1.0 / (43.0 * m * m * m + 1.0), std::exp2(15.0f - 13.0f * m)};
        });
        crushPhase += step.advance;
        if (crushPhase >= 1.0) {
            crushPhase -= floorOf(crushPhase);
            const float q = step.levels;
            crushHold = {roundOf(x[0] * q) / q, roundOf(x[1] * q) / q};
        }
        x = blend(x, crushHold, m2);
    }

    // FILTER: low-pass below the centre, high-pass above it.
    const float p = (macro[3] - 0.5f) * 2.0f;
    const float o = std::fabs(p);
    if (o > kSkip) {
        const bool lowPass = p < 0.0f;
        if (p != filterMacroMemo.p) {  // the knob mostly rests; its cutoff only moves with it
            const double f = lowPass ? std::max(8.0, 20000.0 * std::pow(0.004, -p)) : std::max(8.0, 35.0 * std::pow(200.0, p));
            filterMacroMemo = {p, coefficient(f)};
        }
        const float g = filterMacroMemo.g;
        const FilterPairOutput out = runPair(macroFilter, x, g, 0.9f);
        const Frame& passed = lowPass ? out.low : out.high;
        for (std::size_t ch = 0; ch < 2; ++ch) x[ch] += (passed[ch] - x[ch]) * o;
    }

    // PITCH DIVE: down to two octaves.
    dive.push(x);
    const float m4 = macro[4];
    if (m4 > kSkip) {
        const PitchStep& step = remembered.dive.get(m4, [this](float m) { return pitchStep(std::exp2(-2.0 * m), 0.12); });
        const Frame v = pitch(dive, step, divePhase);
        x = blend(x, v, std::min(2.0f * m4, 1.0f));
    }

    // SPACE: the reverb runs on every sample so raising it brings in the recent tail at once.
    const float m5 = macro[5];
    const Frame w = spaceReverb.tick(x, 0.23f * m5 + 0.74f, 0.2f * m5 + 0.22f);
    const Frame H = {x[0] + (1.7f * w[0] - 0.2f * x[0]) * m5, x[1] + (1.7f * w[1] - 0.2f * x[1]) * m5};

    // FEEDBACK: a ping-pong echo of three quarters of a beat, also running on every sample.
    const float m6 = macro[6];
    const Frame e = echo.read(0.75 * S);
    const Frame old = echoSmooth;
    const float newL = old[0] + (e[0] - old[0]) * 0.28f;
    echoSmooth[0] = newL;
    const float G = 0.78f * m6 + 0.1f;
    const float sendL = softClip(G * old[1] + 0.75f * H[0]);
    const float newR = old[1] + (e[1] - old[1]) * 0.28f;
    echoSmooth[1] = newR;
    const float sendR = softClip(G * newL + 0.75f * H[1]);
    echo.push({sendL, sendR});
    const float outL = newL * m6 * 0.75f + H[0];
    const float outR = newR * m6 * 0.75f + H[1];

    // WIDTH: 0 is mono, 0.5 unchanged, 1 doubles the side.
    const float mid = (outL + outR) * 0.5f;
    const float side = (outL - outR) * macro[7];
    return {mid + side, mid - side};
}

Effects::Frame Effects::applyBuilds(Frame x, double beat, int buildBars) {
    const double p = frac(beat / (4.0 * buildBars));
    if (!(build[0] > kSkip || build[1] > kSkip || build[2] > kSkip || build[3] > kSkip)) return x;
    const std::array<float, 4> gains = buildSweeps.gains(p);

    if (build[0] > kSkip) {  // FILTER LIFT
        const float g = gains[0];
        const Frame low = runPair(buildFilter[0], x, g, 1.1f).low;
        for (std::size_t ch = 0; ch < 2; ++ch) x[ch] += (low[ch] - x[ch]) * build[0];
    }
    if (build[1] > kSkip) {  // BASS VACUUM
        const float g = gains[1];
        const Frame high = runPair(buildFilter[1], x, g, 1.1f).high;
        for (std::size_t ch = 0; ch < 2; ++ch) x[ch] += (high[ch] - x[ch]) * build[1];
    }
    if (build[2] > kSkip) {  // RESONANCE RISE
        const auto k = static_cast<float>(1.0 / (9.0 * p + 0.8));
        const float g = gains[2];
        const auto lift = static_cast<float>(1.2 * p + 0.5);
        const Frame band = runPair(buildFilter[2], x, g, k).band;
        for (std::size_t ch = 0; ch < 2; ++ch) x[ch] += (0.65f * x[ch] + band[ch] * k * lift - x[ch]) * build[2];
    }
    if (build[3] > kSkip) {  // SPECTRAL GATE
        const double half = 0.5 * p;
        constexpr std::array<double, 4> kGatesPerBeat = {4.0, 8.0, 16.0, 32.0};  // 4 * 2^min(trunc(4p), 3)
        const double gatesPerBeat = kGatesPerBeat[std::min(static_cast<std::size_t>(4.0 * p), std::size_t{3})];
        const double ph = frac(gatesPerBeat * beat);
        const double duty = 0.78 - half;
        const double u = ph < duty ? ph / duty : 0.0;
        const auto gate = static_cast<float>(smoothstep(std::min(u, 1.0 - u) / std::max(0.00001, 0.035 / duty)));
        const float g = gains[3];
        const auto keep = static_cast<float>(1.0 - half);
        const Frame low = runPair(buildFilter[3], x, g, 1.4f).low;
        for (std::size_t ch = 0; ch < 2; ++ch) x[ch] += (low[ch] * keep + (x[ch] - low[ch]) * gate - x[ch]) * build[3];
    }
    return x;
}

}  // namespace qrv
