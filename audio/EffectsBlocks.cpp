// Building blocks of the effects: delay ring, state-variable filter, reverb and pitch shifter.
#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/Effects.h"
#include "audio/EffectsShapes.h"

namespace qrv {
namespace {

using namespace effect_shapes;

constexpr std::array<double, 8> kReverbTimes = {0.0297, 0.0371, 0.0411, 0.0437, 0.0531, 0.0617, 0.0713, 0.0797};

constexpr float kFlushBelow = 1e-20f;

float flushTiny(float v) { return std::fabs(v) < kFlushBelow ? 0.0f : v; }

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

void Effects::Ring::push(const Frame& frame) {
    if (mask == 0) return;
    left[writeIndex] = sanitize(frame[0]);
    right[writeIndex] = sanitize(frame[1]);
    writeIndex = (writeIndex + 1) & mask;
    filled = std::min(filled + 1, mask + 1);
}

Effects::Frame Effects::Ring::read(double delay) const {
    if (mask == 0 || !std::isfinite(delay)) return {0.0f, 0.0f};
    const double d = std::clamp(delay, 1.0, static_cast<double>(mask - 1));
    const auto i = static_cast<std::uint64_t>(d);
    const auto f = static_cast<float>(d - static_cast<double>(i));
    if (filled < i) return {0.0f, 0.0f};
    const std::uint64_t at = (writeIndex - i) & mask;
    const Frame a = {left[at], right[at]};
    if (filled >= i + 1) {
        const std::uint64_t before = (writeIndex - i - 1) & mask;
        return {a[0] + (left[before] - a[0]) * f, a[1] + (right[before] - a[1]) * f};
    }
    return a * (1.0f - f);
}

Effects::Filter::Output Effects::Filter::run(float x, float g, float k) {
    const float band = (ic1 + g * (x - ic2)) / (1.0f + g * (g + k));
    // Finiteness is tested before clamping: a clamp would turn an infinity into a stuck +-32.
    const float raw1 = 2.0f * band - ic1;
    if (!std::isfinite(raw1)) {
        ic1 = ic2 = 0.0f;
        return {0.0f, 0.0f, 0.0f};
    }
    const float low = ic2 + g * band;
    const float raw2 = 2.0f * low - ic2;
    if (!std::isfinite(raw2)) {
        ic1 = ic2 = 0.0f;
        return {0.0f, 0.0f, 0.0f};
    }
    ic1 = flushTiny(std::clamp(raw1, -32.0f, 32.0f));
    ic2 = flushTiny(std::clamp(raw2, -32.0f, 32.0f));
    return {low, band, x - k * band - low};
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
    std::array<float, 8> y{};
    for (std::size_t i = 0; i < 8; ++i) {
        if (lines[i].empty()) return {0.0f, 0.0f};
        const float o = filled < lines[i].size() ? 0.0f : lines[i][positions[i]];
        damped[i] = flushTiny(damped[i] + (o - damped[i]) * damping);
        y[i] = damped[i];
    }
    const Frame out = {(y[0] + y[2] - y[4] + y[6]) * 0.36f, (y[1] + y[3] - y[5] + y[7]) * 0.36f};

    std::array<float, 8> h = y;
    for (std::size_t width = 1; width < 8; width <<= 1) {
        for (std::size_t start = 0; start < 8; start += 2 * width) {
            for (std::size_t j = start; j < start + width; ++j) {
                const float a = h[j];
                const float b = h[j + width];
                h[j] = a + b;
                h[j + width] = a - b;
            }
        }
    }

    const float gain = std::clamp(feedbackAmount, 0.0f, 0.985f) * 0.35355338f;
    const float l = in[0];
    const float r = in[1];
    const std::array<float, 4> inject = {l + 0.3f * r, r + 0.3f * l, l - 0.3f * r, r - 0.3f * l};
    for (std::size_t i = 0; i < 8; ++i) {
        const float v = softClip(inject[i % 4] * 0.25f + h[i] * gain);
        // Only a non-finite input could make v non-finite; keep it out of the loop for good.
        lines[i][positions[i]] = std::isfinite(v) ? v : 0.0f;
        if (++positions[i] == lines[i].size()) positions[i] = 0;
    }
    ++filled;
    return out;
}

float Effects::coefficient(double hz) const {
    const double limited = std::isnan(hz) ? 8.0 : std::min(std::max(hz, 8.0), 0.44 * sampleRate);
    return static_cast<float>(std::tan(std::numbers::pi * limited / sampleRate));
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
