// Small shapes shared by the effect units (not part of the public interface).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "audio/Effects.h"

namespace qrv::effect_shapes {

using Frame = Effects::Frame;

inline constexpr double kTwoPi = 2.0 * std::numbers::pi;
inline constexpr float kSkip = 0.000001f;  // a macro or build at or below this is off

inline float softClip(float v) { return v / (0.35f * std::fabs(v) + 1.0f); }

inline double smoothstep(double e) {
    e = std::clamp(e, 0.0, 1.0);
    return (3.0 - 2.0 * e) * e * e;
}

inline double frac(double v) { return v - std::floor(v); }

// Non-finite becomes 0, everything else is held to -4..4.
inline float sanitize(float v) { return std::isfinite(v) ? std::clamp(v, -4.0f, 4.0f) : 0.0f; }

inline Frame sanitize(const Frame& f) { return {sanitize(f[0]), sanitize(f[1])}; }

inline Frame operator+(const Frame& a, const Frame& b) { return {a[0] + b[0], a[1] + b[1]}; }
inline Frame operator-(const Frame& a, const Frame& b) { return {a[0] - b[0], a[1] - b[1]}; }
inline Frame operator*(const Frame& a, float g) { return {a[0] * g, a[1] * g}; }

// a + (b - a) * t per channel.
inline Frame blend(const Frame& a, const Frame& b, float t) { return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t}; }

// The SplitMix64 finaliser, applied to a counter without the golden-ratio increment.
inline std::uint64_t splitMix(std::int64_t n) {
    std::uint64_t z = static_cast<std::uint64_t>(n);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Advances a phase and wraps it to 0..1.
inline void advance(double& phase, double step) {
    phase += step;
    phase -= std::floor(phase);
}

// A filter whose two states live in a mode's double-precision state block.
inline Effects::Filter::Output runStored(double* slot, float x, float g, float k) {
    Effects::Filter f{static_cast<float>(slot[0]), static_cast<float>(slot[1])};
    const Effects::Filter::Output out = f.run(x, g, k);
    slot[0] = f.ic1;
    slot[1] = f.ic2;
    return out;
}

}  // namespace qrv::effect_shapes
