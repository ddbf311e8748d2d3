// The slicing, pitch, level and shaping modes (Beat Repeat to Pixel Arp, Granular Cloud, and Tremolo
// Pump to Sub Destroyer).
#include <algorithm>
#include <cmath>

#include "audio/effects/Effects.h"
#include "audio/effects/EffectsShapes.h"

namespace qrv {
namespace {

using namespace effect_shapes;

// Semitone offsets for the eight quarter-unit steps of Pixel Arp; step 7 drops 5 below the root
// before the loop starts again.
constexpr std::array<int, 8> kNotes = {0, 7, 12, 19, 12, 7, 3, -5};
// Sixteen gate steps per pattern, read from the lowest bit up: 0xB6AD ends in binary 1101, so
// steps 0, 2 and 3 are open and step 1 is shut.
constexpr std::array<std::uint16_t, 3> kPatterns = {0xB6AD, 0xF0B5, 0xA5A5};
// Change of a grain's delay per sample, so a grain plays at 1 minus this: speeds of 0.5, about
// 0.749, 1.335 and 2, or an octave down, five semitones down, five up and an octave up.
constexpr std::array<double, 4> kGrainSweep = {0.5, 0.2508465, -0.3348399, -1.0};
constexpr double kSqrt2 = 1.41421356237;

Frame scaled(const Frame& f, double g) { return f * static_cast<float>(g); }

}  // namespace

// Grid modes take their place straight from b, where one whole unit lasts S samples, so they need
// no stored phase; free-running modes keep theirs in the state block.
Effects::Frame Effects::runShapingMode(const Frame& x, double b, double S) {
    const float c = color;
    const double r = sampleRate;
    // Each mode lays out these slots its own way, so a value means something only to the mode that
    // wrote it.
    double* st = modeState.data();
    switch (mode) {
        case EffectMode::BeatRepeat: {
            // The cap catches c = 1, where 4 c would index past the table.
            const int n = std::min(static_cast<int>(4.0f * c), 3);
            // S / 2^(n + 1): multiplying by the reciprocal of a power of two is dividing exactly.
            constexpr std::array<double, 4> kSliceOfBeat = {0.5, 0.25, 0.125, 0.0625};
            const double slice = S * kSliceOfBeat[static_cast<std::size_t>(n)];
            const double pos = S * frac(b);
            const double t = remainderOf(pos, slice);
            const double w = std::max(0.00001, std::min(0.15, 0.0015 * r / slice));
            const double e = std::min(t / slice, 1.0 - t / slice) / w;
            // The delay stays fixed within a slice and grows by one slice at each repeat, so the
            // first slice of the unit is heard again. With S = 24000 and c = 0.5 a slice is 3000;
            // at pos 7000, t is 1000 and the delay 6001.
            return scaled(input.read(pos + 1.0 - t), smoothstep(e));
        }
        case EffectMode::MicroSlice: {
            const double X = 4.0 * b;
            const auto n = static_cast<std::int64_t>(floorOf(X));
            // Hashing the step number gives one offset in 0..1 that holds for the whole quarter
            // unit and comes back whenever the same n does.
            const double j = static_cast<double>(splitMix(n) & 0xFFFFu) / 65535.0;
            const double G = ((1.0 - c) * 0.026 + 0.006) * r;
            const double q = frac(frac(X) * S * 0.25 / G);
            const double window = std::sin(std::numbers::pi * q);
            // The delay grows by 0.4 per sample, so grains play at 0.6 speed; the squared sine is
            // 0 at both grain ends, which hides the jump back.
            return scaled(input.read(G * q * 0.4 + j * S * 0.7 + 1.0), window * window);
        }
        case EffectMode::ReverseGrid: {
            double m = b, s = 1.0;
            if (c >= 0.67f) {
                m = 4.0 * b;
                s = 0.25;
            } else if (c >= 0.34f) {
                m = 2.0 * b;
                s = 0.5;
            }
            const double f = frac(m);
            // The delay grows by 2 samples per sample, which plays the input backwards at normal
            // speed. The fade covers the jump where f wraps.
            return scaled(input.read(2.0 * f * S * s + 1.0), smoothstep(std::min(f, 1.0 - f) / 0.008));
        }
        case EffectMode::TapeBrake: {
            double m = b, L = S;
            if (c >= 0.67f) {
                m = b / 4.0;
                L = 4.0 * S;
            } else if (c >= 0.34f) {
                m = b / 2.0;
                L = 2.0 * S;
            }
            const double f = frac(m);
            // The slope of this delay is 2f - f^2 per sample, leaving a playback speed of (1 -
            // f)^2: full at the start, a quarter halfway and zero at the end.
            const Frame y = input.read((f * f - f * f * f / 3.0) * L + 1.0);
            return scaled(y, smoothstep(std::min(f, 1.0 - f) / 0.007) * std::min(1.0, std::max(0.0, 15.0 * (1.0 - f))));
        }
        case EffectMode::BitShred:
            return bitShred(frame(tanhOf(lanes(x) * lanes(4.0f * c + 1.0f))));
        case EffectMode::ClockDrop: {  // st[0] phase, st[1..2] held pair
            st[0] += remembered.clockStep.get(c, [](float v) { return std::pow(0.012, 0.92 * v + 0.08); });
            if (st[0] >= 1.0) {
                // Keeping the fraction instead of resetting to 0 holds the average rate exact when
                // the step does not divide 1. At c = 1 a pair is held for about 83 samples.
                st[0] -= floorOf(st[0]);
                st[1] = x[0];
                st[2] = x[1];
            }
            return {static_cast<float>(st[1]), static_cast<float>(st[2])};
        }
        case EffectMode::RingReactor: {  // st[0] phase
            advance(st[0], remembered.ringStep.get(c, [r](float v) { return 32.7032 * std::exp2(5.0 * v) / r; }));
            const double angle = kTwoPi * st[0];
            return {x[0] * static_cast<float>(std::sin(angle)), x[1] * static_cast<float>(std::sin(angle + 0.2))};
        }
        case EffectMode::FmRobot: {  // st[0] phase, st[1..2] envelopes
            advance(st[0], remembered.robotStep.get(c, [r](float v) { return (265.0 * v + 35.0) / r; }));
            const auto a = static_cast<float>(rateConstants.robotEnvelope);
            Frame y{};
            for (int ch = 0; ch < 2; ++ch) {
                float env = static_cast<float>(st[1 + ch]);
                env += (std::fabs(x[ch]) - env) * a;
                st[1 + ch] = env;
                // The input bends the sine's phase by 2 to 22 radians per unit of level; scaling
                // by the envelope afterwards keeps the bare carrier from sounding through silence.
                const double arg = (20.0 * c + 2.0) * x[ch] + kTwoPi * st[0] + 0.31 * ch;
                y[ch] = static_cast<float>(std::sin(arg)) * env * 1.8f;
            }
            return y;
        }
        case EffectMode::OctaveDive:  // st[0] pitch phase
            return pitch(input,
                         remembered.divePitch.get(c, [this](float v) { return pitchStep(std::exp2(-(19.0 * v + 5.0) / 12.0), 0.07 * v + 0.09); }),
                         st[0]);
        case EffectMode::PixelArp: {  // st[0] pitch phase
            // The mask wraps negative steps into 0..7 as well.
            const auto step = static_cast<std::int64_t>(floorOf(4.0 * b)) & 7;
            // Single precision, so that 0.66 itself stays below the octave.
            const int semitones = kNotes[static_cast<std::size_t>(step)] + (c > 0.66f ? 12 : 0);
            const PitchStep& arp = remembered.arpPitch.get(static_cast<float>(semitones),
                                                           [this](float v) { return pitchStep(std::exp2(static_cast<int>(v) / 12.0), 0.045); });
            // Runs even while the gate is shut, so the pitch phase keeps moving between notes.
            const Frame p = pitch(input, arp, st[0]);
            const double f = frac(4.0 * b);
            double gate = 0.0;
            if (f < 0.82) {
                const double u = f / 0.82;
                gate = smoothstep(std::min(u, 1.0 - u) / 0.030487804878048783);
            }
            const float M = (1.0f - c) * 224.0f + 32.0f;
            const auto g = static_cast<float>(gate);
            return {roundOf(p[0] * M) / M * g, roundOf(p[1] * M) / M * g};
        }
        case EffectMode::GranularCloud: {  // st[0] phase
            const double G = remembered.grain.get(c, [r](float v) { return (0.13 * v + 0.035) * r; });
            advance(st[0], 1.0 / G);
            Frame sum{};
            double weights = 0.0;
            for (int k = 0; k < 4; ++k) {
                const double p = frac(st[0] + k / 4.0);
                const double w = 0.5 - 0.5 * std::cos(kTwoPi * p);
                // The 2 G base outweighs the fastest sweep of -G, so a grain never catches up with
                // the newest input.
                const double delay = 8.0 + 0.013 * r * k + (2.0 + kGrainSweep[static_cast<std::size_t>(k)] * p) * G;
                const Frame grain = scaled(input.read(delay), w);
                const bool leftHeavy = k % 2 == 0;
                sum[0] += grain[0] * (leftHeavy ? 1.4f : 0.6f);
                sum[1] += grain[1] * (leftHeavy ? 0.6f : 1.4f);
                weights += w;
            }
            // Four raised cosines a quarter cycle apart sum to 2, so the level stays steady as
            // grains come and go.
            return scaled(sum, 1.0 / std::max(0.01, weights));
        }
        case EffectMode::TremoloPump: {
            const double o = frac(b) - 0.04 - 0.2 * c;
            // While o is negative the gain rests at its floor of 0.025, for 4% of the unit at c =
            // 0 and 24% at c = 1, then climbs exponentially.
            const double g = (1.0 - std::exp(-std::max(o, 0.0) * (6.0 * c + 4.0))) * 0.975 + 0.025;
            return scaled(x, g);
        }
        case EffectMode::TranceGate: {
            const double X = 4.0 * b;
            const auto step = static_cast<std::int64_t>(floorOf(X));
            const std::uint16_t pattern = kPatterns[static_cast<std::size_t>(std::min(static_cast<int>(3.0f * c), 2))];
            if (((pattern >> (step & 15)) & 1u) == 0) return {0.0f, 0.0f};
            const double f = frac(X);
            const double len = 0.88 - 0.5 * c;
            if (f >= len) return {0.0f, 0.0f};
            const double u = f / len;
            // Dividing by len keeps the fade at 1.8% of the step however short the gate is.
            const double e = std::min(u, 1.0 - u) / std::max(0.018 / len, 0.00001);
            return scaled(x, smoothstep(e));
        }
        case EffectMode::AutoPan: {
            const double period = c >= 0.67f ? 1.0 : (c >= 0.34f ? 2.0 : 4.0);
            // Theta runs over 0..pi/2, so the squared gains always sum to 2: both are 1 in the
            // centre, and one reaches 1.414 as the other reaches 0.
            const double theta = (std::sin(kTwoPi * b / period) + 1.0) * std::numbers::pi / 4.0;
            return {x[0] * static_cast<float>(std::cos(theta) * kSqrt2), x[1] * static_cast<float>(std::sin(theta) * kSqrt2)};
        }
        case EffectMode::WaveFold: {  // st[0..1] previous fold, st[2..3] DC blocker
            const double R = rateConstants.foldBlocker;
            const double phi = 0.17 * c;
            Frame y{};
            for (int ch = 0; ch < 2; ++ch) {
                // asin(sin) folds the driven signal into a triangle and 2/pi scales it to about
                // -1..1. The phi offset makes the folding lopsided; taking it off again maps
                // silence to 0.
                const double u = (std::asin(std::sin(x[ch] * (14.0 * c + 2.0) + phi)) - phi) * 0.6366197723675814;
                // Needs the previous fold, so it must come before st[ch] is overwritten.
                st[2 + ch] = st[2 + ch] * R + (u - st[ch]);
                st[ch] = u;
                y[ch] = static_cast<float>(st[2 + ch] * 0.8);
            }
            return y;
        }
        case EffectMode::SubDestroyer: {  // st[0] previous mono, st[1] sign, st[2] envelope, st[3..4] filter,
                                          // st[5..6] previous clip, st[7..8] high-pass
            const float m = (x[0] + x[1]) * 0.5f;
            // Flipping once per upward zero crossing makes a square wave at half the input's
            // frequency. A sign of 0 turns to 1 at the first crossing, and until then the sub is
            // silent.
            if (st[0] <= 0.0 && m > 0.0f) st[1] = st[1] > 0.0 ? -1.0 : 1.0;
            st[0] = m;
            float env = static_cast<float>(st[2]);
            env += (std::fabs(m) - env) * static_cast<float>(rateConstants.subEnvelope);
            st[2] = env;
            const float g = remembered.subGain.get(c, [this](float v) { return subSweep.gainAt(120.0 * v + 50.0); });
            const float sub = (2.0f * c + 1.0f) * runStored(st + 3, env * static_cast<float>(st[1]), g, 1.4f).low;
            Frame y{};
            for (int ch = 0; ch < 2; ++ch) {
                // The uneven limits clip lopsidedly and add an offset, which the high-pass below
                // takes out.
                const float a = std::clamp(x[ch] * (10.0f * c + 2.0f), -0.68f, 0.94f);
                const float hp = static_cast<float>(st[7 + ch]) * 0.995f + (a - static_cast<float>(st[5 + ch]));
                st[7 + ch] = hp;
                st[5 + ch] = a;
                y[ch] = hp * 0.75f + sub;
            }
            return y;
        }
        default:
            return x;
    }
}

// Bit Shred from tanh((4 c + 1) x).
Effects::Frame Effects::bitShred(const Frame& driven) {
    using namespace effect_shapes;
    // Steps per unit of level, a power of two from 2048 at c = 0 to 2 at c = 1, where only
    // multiples of 0.5 remain.
    const float q = remembered.shredLevels.get(color, [](float v) { return std::exp2(std::trunc(10.0f * (1.0f - v)) + 1.0f); });
    return {roundOf(driven[0] * q) / q, roundOf(driven[1] * q) / q};
}

}  // namespace qrv
