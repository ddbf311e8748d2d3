// Building blocks of the effects: delay ring, state-variable filter, reverb and pitch shifter.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "audio/Effects.h"
#include "audio/EffectsShapes.h"

namespace qrv {
namespace {

using namespace effect_shapes;

constexpr std::array<double, 8> kReverbTimes = {0.0297, 0.0371, 0.0411, 0.0437, 0.0531, 0.0617, 0.0713, 0.0797};

constexpr float kFlushBelow = 1e-20f;


std::uint64_t ringCapacity(double seconds, double rate) {
    const double n = std::ceil(std::max(0.0, seconds * rate));
    const auto need = static_cast<std::uint64_t>(n) + 4;
    std::uint64_t capacity = 16;
    while (capacity < need) capacity <<= 1;
    return capacity;
}

}  // namespace

void Effects::Ring::prepare(double seconds, double rate) {
    const std::uint64_t capacity = ringCapacity(seconds, rate);
    left.assign(capacity, 0.0f);
    right.assign(capacity, 0.0f);
    writeIndex = 0;
    mask = capacity - 1;
    filled = 0;
}

void Effects::Ring::clear() {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    writeIndex = 0;
    filled = 0;
}

void Effects::Ring::forget() {
    writeIndex = 0;
    filled = 0;
}

void Effects::Reverb::prepare(double rate) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto length = std::max<std::uint64_t>(static_cast<std::uint64_t>(kReverbTimes[i] * rate) | 1u, 17);
        lines[i].assign(length, 0.0f);
    }
    positions.fill(0);
    damped.fill(0.0f);
    filled = 0;
}

void Effects::Reverb::clear() {
    for (auto& line : lines) std::fill(line.begin(), line.end(), 0.0f);
    forget();
}

void Effects::Reverb::forget() {
    positions.fill(0);
    damped.fill(0.0f);
    filled = 0;
}

Effects::Frame Effects::Reverb::tick(const Frame& in, float feedbackAmount, float damping) {
    if (lines[0].empty()) return {0.0f, 0.0f};
    std::array<float, 8> o{};
    for (std::size_t i = 0; i < 8; ++i) o[i] = filled < lines[i].size() ? 0.0f : lines[i][positions[i]];
    std::array<float, 8> y{};
    for (std::size_t i = 0; i < 8; ++i) {
        const float d = damped[i] + (o[i] - damped[i]) * damping;
        y[i] = std::fabs(d) < kFlushBelow ? 0.0f : d;
    }
    damped = y;
    const Frame out = {(y[0] + y[2] - y[4] + y[6]) * 0.36f, (y[1] + y[3] - y[5] + y[7]) * 0.36f};

    // Unnormalised 8-point Walsh-Hadamard transform in natural order: three butterfly passes.
    std::array<float, 8> h;
    for (std::size_t j = 0; j < 8; j += 2) {
        h[j] = y[j] + y[j + 1];
        h[j + 1] = y[j] - y[j + 1];
    }
    for (std::size_t j : {0u, 1u, 4u, 5u}) {
        const float a = h[j], b = h[j + 2];
        h[j] = a + b;
        h[j + 2] = a - b;
    }
    for (std::size_t j = 0; j < 4; ++j) {
        const float a = h[j], b = h[j + 4];
        h[j] = a + b;
        h[j + 4] = a - b;
    }

    const float gain = std::clamp(feedbackAmount, 0.0f, 0.985f) * 0.35355338f;
    const float l = in[0];
    const float r = in[1];
    const std::array<float, 8> inject = {l + 0.3f * r, r + 0.3f * l, l - 0.3f * r, r - 0.3f * l,
                                         l + 0.3f * r, r + 0.3f * l, l - 0.3f * r, r - 0.3f * l};
    std::array<float, 8> v{};
    for (std::size_t i = 0; i < 8; ++i) v[i] = softClip(inject[i] * 0.25f + h[i] * gain);
    for (std::size_t i = 0; i < 8; ++i) {
        // Only a non-finite input could make v non-finite; keep it out of the loop for good.
        lines[i][positions[i]] = std::isfinite(v[i]) ? v[i] : 0.0f;
        if (++positions[i] == lines[i].size()) positions[i] = 0;
    }
    ++filled;
    return out;
}

float Effects::coefficient(double hz) const {
    const double limited = std::isnan(hz) ? 8.0 : std::min(std::max(hz, 8.0), 0.44 * sampleRate);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &limited, sizeof bits);
    CoefficientSlot& slot = coefficientMemo[(bits ^ (bits >> 29) ^ (bits >> 43)) & (coefficientMemo.size() - 1)];
    if (slot.hz != limited) {
        slot.hz = limited;
        slot.g = static_cast<float>(std::tan(std::numbers::pi * limited / sampleRate));
    }
    return slot.g;
}

Effects::Frame Effects::pitch(const Ring& ring, double ratio, double& phase, double windowSeconds) const {
    const double window = std::max(windowSeconds * sampleRate, 32.0);
    phase += (1.0 - ratio) / window;
    phase -= std::floor(phase);
    if (!std::isfinite(phase)) phase = 0.0;
    const double q = frac(phase + 0.5);
    const float w = 0.5f - 0.5f * std::cos(static_cast<float>(kTwoPi * phase));
    const Frame a = ring.read(phase * window + 4.0);
    const Frame b = ring.read(q * window + 4.0);
    return {a[0] * w + b[0] * (1.0f - w), a[1] * w + b[1] * (1.0f - w)};
}

}  // namespace qrv
