// The filter, delay and reverb modes (Laser Fall to Freeze Chamber, Vinyl Wobble to Flanger Jet,
// Stereo Shards and Spectral Steps).
#include <algorithm>
#include <cmath>

#include "audio/effects/Effects.h"
#include "audio/effects/EffectsShapes.h"

namespace qrv {
namespace {

using namespace effect_shapes;

// Turns one input frame into one output frame for the selected mode. The cases share modeState for
// filter states and phases, so what a slot holds depends on the mode that is running. Modes built
// on delays read the input, feedback or freeze ring; those reading feedback also leave in
// feedbackSend the frame meant to go back into it, and push nothing themselves. Gains that depend
// only on the colour knob are mostly looked up through remembered, keyed by that knob.
constexpr std::array<std::array<double, 3>, 5> kVowels = {{
    {800, 1150, 2800}, {400, 1700, 2600}, {350, 1000, 2200}, {300, 900, 2400}, {500, 1500, 2500}}};
constexpr std::array<double, 8> kStepNotes = {130, 520, 260, 2080, 780, 1560, 390, 3120};

// Phaser Hex's six all-pass stages with feedback, st[0..1] the feedback pair and st[2..13] the
// stages of the left, then the right channel. The two channels run in two lanes of a register
// where SSE2 is there, each lane doing exactly the channel's single-precision arithmetic.
Frame phaserStages(double* st, const Frame& x, float a, float M) {
#if defined(__SSE2__)
    const __m128 in = _mm_setr_ps(x[0], x[1], 0.0f, 0.0f);
    // The states are stored as doubles but narrowed before any arithmetic, so that both branches
    // compute in single precision.
    const __m128 fed = _mm_add_ps(in, _mm_mul_ps(_mm_cvtpd_ps(_mm_loadu_pd(st)), _mm_set1_ps(M)));
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    // Soft clip, v / (1 + 0.35 |v|), with the mask clearing the sign bit: 2 becomes 2 / 1.7, about
    // 1.18, and nothing finite exceeds 1 / 0.35, which bounds the feedback.
    __m128 v = _mm_div_ps(fed, _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.35f), _mm_and_ps(fed, magnitude)), _mm_set1_ps(1.0f)));
    const __m128 gain = _mm_set1_ps(a);
    for (int i = 0; i < 6; ++i) {
        // Gathers stage i of both channels, left from st[2 + i] and right from st[8 + i]; the two
        // stores below must use the same offsets.
        const __m128 s = _mm_cvtpd_ps(_mm_loadh_pd(_mm_load_sd(st + 2 + i), st + 8 + i));
        const __m128 out = _mm_sub_ps(s, _mm_mul_ps(gain, v));
        const __m128d next = _mm_cvtps_pd(_mm_add_ps(v, _mm_mul_ps(gain, out)));
        _mm_storel_pd(st + 2 + i, next);
        _mm_storeh_pd(st + 8 + i, next);
        v = out;
    }
    _mm_storeu_pd(st, _mm_cvtps_pd(sanitizeLanes(v)));
    alignas(16) float y[4];
    _mm_store_ps(y, _mm_mul_ps(_mm_sub_ps(in, _mm_mul_ps(_mm_set1_ps(0.8f), v)), _mm_set1_ps(0.8f)));
    return {y[0], y[1]};
#else
    Frame y{};
    for (int ch = 0; ch < 2; ++ch) {
        float v = softClip(x[ch] + static_cast<float>(st[ch]) * M);
        double* stages = st + 2 + 6 * ch;
        for (int i = 0; i < 6; ++i) {
            const float s = static_cast<float>(stages[i]);
            // First-order all-pass on a single state: with a = 0.5, v = 1 and s = 0, out is -0.5
            // and the next state 0.75. The state update needs the new out, so it follows.
            const float out = s - a * v;
            stages[i] = v + a * out;
            v = out;
        }
        st[ch] = sanitize(v);
        y[ch] = (x[ch] - 0.8f * v) * 0.8f;
    }
    return y;
#endif
}

}  // namespace

Effects::Frame Effects::runFilterDelayMode(const Frame& x, double b, double S) {
    const float c = color;
    const double r = sampleRate;
    double* st = modeState.data();
    switch (mode) {
        case EffectMode::LaserFall: {  // st[0] phase, st[1..4] filter pair
            const double u = frac(2.0 * b);
            // With c = 1 the frequency drops from 7390 Hz to about 91 Hz in each half of b; with c
            // = 0, from 1390 Hz to about 114 Hz.
            const double f = (6000.0 * c + 1300.0) * std::exp(-u * (5.0 * c + 4.0)) + 90.0;
            // Accumulating f / r keeps the carrier's phase continuous while its frequency falls.
            advance(st[0], f / r);
            const auto carrier = static_cast<float>(std::sin(kTwoPi * st[0]));
            const float g = laserSweep.gainAt(f);
            const Frame band = runStoredPair(st + 1, x, g, 0.24f).band;
            Frame y{};
            for (int ch = 0; ch < 2; ++ch) y[ch] = x[ch] * carrier * 0.65f + band[ch] * 0.45f;
            return y;
        }
        case EffectMode::FormantVox: {  // st[0..11] three filters per channel
            // The factor just under 4 keeps v + 1 inside the five vowels. At c = 0.5, t is 1.9995,
            // so the first formant lies almost wholly on the third row, at about 350 Hz.
            const float t = c * 3.999f;
            const int v = std::min(static_cast<int>(t), 3);
            const float m = t - static_cast<float>(v);
            const std::array<float, 3>& g = remembered.formants.get(c, [&](float) {
                std::array<float, 3> gains{};
                for (std::size_t k = 0; k < 3; ++k) {
                    const double from = kVowels[static_cast<std::size_t>(v)][k];
                    const double to = kVowels[static_cast<std::size_t>(v) + 1][k];
                    gains[k] = formantSweeps[k].gainAt(from + (to - from) * m);
                }
                return gains;
            });
            Frame y{};
            for (int ch = 0; ch < 2; ++ch) {
                float s = 0.0f;
                for (int k = 0; k < 3; ++k)
                    s += (0.5f - 0.1f * static_cast<float>(k)) *
                         runStored(st + 6 * ch + 2 * k, x[ch], g[static_cast<std::size_t>(k)], 0.2f).band;
                y[ch] = softClip(1.6f * s);
            }
            return y;
        }
        case EffectMode::AcidSweep: {  // st[0..3] filter pair
            const double sweep = std::sin(std::numbers::pi * c + std::numbers::pi * b) * 0.5 + 0.5;
            // A smaller k means more resonance: about 1.43 at c = 0 and 0.10 at c = 1.
            const float k = 1.0f / (9.0f * c + 0.7f);
            const float d = 4.0f * c + 1.0f;
            const float g = acidSweep.gainAtExponent(sweep * (0.6 * c + 0.4));  // 65 Hz x 200^(...)
            const Frame low = runStoredPair(st, frame(tanhOf(lanes(x) * lanes(d))), g, k).low;
            return {softClip(1.2f * low[0]), softClip(1.2f * low[1])};
        }
        case EffectMode::BassVacuum: {  // st[0..3] filter pair
            // The cutoff climbs from 40 Hz over each whole unit of b, to about 297 Hz at c = 0 or
            // 6000 Hz at c = 1, then drops back.
            const float g = vacuumSweep.gainAtExponent(frac(b) * (0.6 * c + 0.4));  // 40 Hz x 150^(...)
            return runStoredPair(st, x, g, 0.7f).high;
        }
        case EffectMode::PhaserHex: {  // st[0..1] feedback pair, st[2..13] six all-pass states per channel
            const float g = phaserSweep.gainAtExponent(std::sin(std::numbers::pi * b / 2.0) * 0.5 + 0.5);  // 160 Hz x 28^(...)
            // Maps the filter gain to the all-pass coefficient: a gain of 1 gives 0, and a gain
            // near 0 gives almost 1.
            const float a = (1.0f - g) / (1.0f + g);
            return phaserStages(st, x, a, 0.15f + 0.55f * c);
        }
        case EffectMode::MetalComb: {  // st[0..1] damping pair
            // The comb's pitch runs from 55 Hz to 1855 Hz: at 48 kHz the delay shrinks from about
            // 873 samples to about 26.
            const double D = remembered.combDelay.get(c, [r](float v) { return r / (1800.0 * v * v + 55.0); });
            const Frame a = feedback.read(D);
            // The right channel reads a delay 1.3% longer, which detunes it against the left.
            const Frame e = feedback.read(1.013 * D);
            const Frame y = {a[0] - 0.25f * x[0], e[1] - 0.25f * x[1]};
            // One-pole smoothing inside the loop only: repeats grow duller, while y takes the
            // undamped taps.
            const float dampL = static_cast<float>(st[0]) + (a[0] - static_cast<float>(st[0])) * 0.55f;
            const float dampR = static_cast<float>(st[1]) + (e[1] - static_cast<float>(st[1])) * 0.55f;
            st[0] = dampL;
            st[1] = dampR;
            const float M = 0.35f * c + 0.55f;
            feedbackSend = {softClip(x[0] + dampL * M), softClip(x[1] + dampR * M)};
            return y;
        }
        case EffectMode::DubBounce: {  // st[0..1] smoothed echo pair
            // Four fixed steps, each boundary belonging to the longer delay: c = 0.25 already
            // gives half of S.
            const double D = c < 0.25f ? S * 0.25 : c < 0.5f ? S * 0.5 : c < 0.75f ? S * 0.75 : S;
            const Frame e = feedback.read(D);
            // Raising c lowers this from 0.47 to 0.12, so longer delays also sound darker.
            const float amount = (1.0f - c) * 0.35f + 0.12f;
            Frame smoothed{};
            for (int ch = 0; ch < 2; ++ch) {
                const float s = static_cast<float>(st[ch]);
                smoothed[ch] = s + (e[ch] - s) * amount;
                st[ch] = smoothed[ch];
            }
            const float M = 0.52f * c + 0.35f;
            // Each side is fed the other's echo, so repeats alternate between left and right.
            feedbackSend = {softClip(smoothed[1] * M + x[0] * 0.8f), softClip(smoothed[0] * M + x[1] * 0.8f)};
            return smoothed;
        }
        case EffectMode::ScatterDelay: {  // the taps read the input, the echo reads the feedback ring
            const Frame t1 = input.read(0.125 * S);
            const Frame t2 = input.read(0.375 * S);
            const Frame t3 = input.read(0.5 * S);
            const Frame t4 = input.read(0.875 * S);
            const Frame t5 = input.read(1.375 * S);
            const Frame e = feedback.read(1.5 * S);
            const float echoGain = 0.2f + 0.3f * c;
            // The second and fourth taps swap channels, and the fourth is inverted as well. The
            // knob sets only how loud the echo is; its feedback stays at 0.45.
            const Frame y = {0.31f * t1[0] + 0.275f * t2[1] + 0.24f * t3[0] - 0.205f * t4[1] + 0.17f * t5[0] + echoGain * e[0],
                             0.31f * t1[1] + 0.275f * t2[0] + 0.24f * t3[1] - 0.205f * t4[0] + 0.17f * t5[1] + echoGain * e[1]};
            feedbackSend = {softClip(x[0] + 0.45f * e[1]), softClip(x[1] + 0.45f * e[0])};
            return y;
        }
        case EffectMode::GhostHall: {
            const Frame v = programReverb.tickInline(x, 0.73f + 0.235f * c, 0.12f + 0.35f * (1.0f - c));
            return v * 1.7f + x * 0.1f;
        }
        case EffectMode::ShimmerSky: {  // st[0] pitch phase
            // The octave-up voice is taken from the input ring, not from the reverb's output, so
            // it is not shifted again on each pass.
            const Frame p = pitch(input, 2.0, st[0], 0.075);
            const Frame v = programReverb.tickInline(x * 0.25f + p * 0.8f, 0.86f + 0.11f * c, 0.4f + 0.3f * c);
            return v * 1.65f + p * 0.3f;
        }
        case EffectMode::FreezeChamber: {  // st[0] loop phase
            // Loop length in samples, held between 0.06 s and 0.45 s. At 48 kHz with S = 24000 and
            // c = 0.5 it is 6000.
            double D = std::min(0.45 * r, std::max(0.06 * r, (0.25 * c + 0.125) * S));
            if (!frozen) {
                // The dry signal passes until the ring holds enough frames for the loop; from then
                // on frozen stays set here, even if D grows.
                if (static_cast<double>(freeze.filled) < floorOf(D + 4.0)) return x;
                frozen = true;
            }
            // A later, longer D is cut to what was recorded: the farthest read, D + 2, then stays
            // one frame short of filled.
            D = std::min(D, static_cast<double>(freeze.filled) - 3.0);
            advance(st[0], (1.0 + (c - 0.5) * 0.018) / D);
            const double q = frac(st[0] + 0.5);
            // The weight is 0 where the first read jumps back to the loop's start, and 1 where the
            // second, half a loop away, does, so neither jump is heard.
            const auto w = static_cast<float>(0.5 - 0.5 * std::cos(kTwoPi * st[0]));
            const Frame loop = freeze.read((1.0 - st[0]) * D + 2.0) * w + freeze.read((1.0 - q) * D + 2.0) * (1.0f - w);
            return loop * 0.65f + programReverb.tickInline(loop, 0.975f, 0.28f);
        }
        case EffectMode::VinylWobble:
            return frame(tanhOf(lanes(vinylWobbleUndriven())));
        case EffectMode::ChorusPrism: {  // st[0] phase
            advance(st[0], remembered.chorusStep.get(c, [r](float v) { return (0.6 * v + 0.16) / r; }));
            Frame voices{};
            for (int i = 0; i < 3; ++i) {
                // The voices sit a third of a cycle apart. Left delays span 9 to 27 ms and right
                // ones 12 to 30 ms.
                const double theta = kTwoPi * (st[0] + i / 3.0);
                voices[0] += input.read((std::sin(theta) * 0.009 + 0.018) * r)[0];
                voices[1] += input.read((std::sin(theta + 0.7) * 0.009 + 0.021) * r)[1];
            }
            return x * 0.2f + voices * 0.3f;
        }
        case EffectMode::FlangerJet: {
            const double theta = kTwoPi * b / 8.0;
            // The delay sweeps between 0.5 and 5.1 ms, once in 8 units of b, with the right
            // channel slightly ahead in phase.
            const Frame e = {feedback.read((std::sin(theta) * 0.0023 + 0.0028) * r)[0],
                             feedback.read((std::sin(theta + 0.4) * 0.0023 + 0.0028) * r)[1]};
            const float amount = 0.4f + 0.38f * c;
            // The echo is subtracted, making the feedback negative; its amount stays below 1, from
            // 0.4 to 0.78.
            feedbackSend = {softClip(x[0] - amount * e[0]), softClip(x[1] - amount * e[1])};
            return e * 0.7f + x * 0.65f;
        }
        case EffectMode::StereoShards: {  // st[0..3] filter pair
            const Frame a = input.read((0.035 * c + 0.012) * r);
            const Frame d = input.read((0.017 * c + 0.031) * r);
            // This goes into the left and, negated, into the right, so it cancels when the
            // channels are summed to mono.
            const float diff = (a[0] - d[1]) * static_cast<float>(0.25 * std::sin(std::numbers::pi * b) + 0.65);
            const float g = remembered.shardsGain.get(c, [this](float v) { return shardsSweep.gainAt(900.0 * v + 220.0); });
            const Frame low = runStoredPair(st, x, g, 1.4f).low;
            const float lowL = low[0];
            const float lowR = low[1];
            return {(x[0] - lowL) * 0.4f + lowL + diff, (x[1] - lowR) * 0.4f + lowR - diff};
        }
        case EffectMode::SpectralSteps: {  // st[0..3] filter pair
            // Floor and mask together also wrap negative positions. At b = 2.75 the index is 5,
            // whose 1560 Hz is used unscaled when c = 0.25.
            const auto note = static_cast<std::int64_t>(floorOf(2.0 * b)) & 7;
            const float g = coefficient(kStepNotes[static_cast<std::size_t>(note)] * (2.0 * c + 0.5));
            const float k = 1.0f / (6.0f * c + 2.0f);
            const double h = frac(2.0 * b);
            double gate = 0.0;
            if (h < 0.9) {
                const double u = h / 0.9;
                // The edges take 0.02777... of u, or 0.025 of a step: the gate opens by h = 0.025,
                // starts closing at 0.875 and is shut for the last tenth.
                gate = smoothstep(std::min(u, 1.0 - u) / 0.02777777777777778);
            }
            const FilterPairOutput o = runStoredPair(st, x, g, k);
            Frame y{};
            // The band output peaks at about 1 / k, so multiplying by k keeps the level steady as
            // resonance rises.
            for (int ch = 0; ch < 2; ++ch) y[ch] = (o.band[ch] * k * 1.8f + o.high[ch] * 0.09f) * static_cast<float>(gate);
            return y;
        }
        default:
            return x;
    }
}

// Vinyl Wobble up to the tanh of each channel that ends it: st[0] wow, st[1] flutter, st[2..5] filter pair.
Effects::Frame Effects::vinylWobbleUndriven() {
    using namespace effect_shapes;
    const float c = color;
    const double r = sampleRate;
    double* st = modeState.data();
    advance(st[0], rateConstants.wowStep);
    advance(st[1], rateConstants.flutterStep);
    // At c = 1 the delay swings around 6 ms by up to 4.45 ms, so it never falls below 1.55 ms; at
    // c = 0 only the wow remains, at 1 ms either way.
    const double d = ((0.003 * c + 0.001) * std::sin(kTwoPi * st[0]) + 0.006 + 0.00045 * c * std::sin(kTwoPi * st[1])) * r;
    const Frame v = input.read(d);
    // More colour darkens the sound, taking the cutoff from 14 kHz down to 4 kHz.
    const float g = remembered.wobbleGain.get(c, [this](float v) { return wobbleSweep.gainAt(14000.0 - 10000.0 * v); });
    const float M = 0.5f * c + 1.05f;
    const Frame low = runStoredPair(st + 2, v, g, 1.4f).low;
    return low * M;
}

}  // namespace qrv
