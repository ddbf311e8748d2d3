// Building blocks of the effects: delay ring, state-variable filter, reverb and pitch shifter.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/Effects.h"
#include "audio/EffectsShapes.h"

namespace qrv {
namespace {

using namespace effect_shapes;

// Line lengths in seconds. At 48000 Hz the first two become 1425 and 1780 | 1 = 1781 samples.
constexpr std::array<double, 8> kReverbTimes = {0.0297, 0.0371, 0.0411, 0.0437, 0.0531, 0.0617, 0.0713, 0.0797};

constexpr float kFlushBelow = 1e-20f;


// The power of two lets mask = capacity - 1 wrap an index with one AND. One second at 48000 Hz
// needs 48004 samples and gets 65536; a negative product counts as zero and gets 16.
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

// Unlike clear, leaves the old samples in memory and only marks none of them as pushed, so the
// cost does not grow with the ring.
void Effects::Ring::forget() {
    writeIndex = 0;
    filled = 0;
}

void Effects::Reverb::prepare(double rate) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto length = std::max<std::uint64_t>(static_cast<std::uint64_t>(kReverbTimes[i] * rate) | 1u, 17);
        lines[i].assign(length, 0.0f);
    }
    forget();
}

void Effects::Reverb::clear() {
    for (auto& line : lines) std::fill(line.begin(), line.end(), 0.0f);
    forget();
}

void Effects::Reverb::forget() {
    positions.fill(0);
    damped.fill(0.0f);
    filled = 0;
    runLength = runDone = 0;
}

void Effects::Reverb::startRun() {
    runLength = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        positions[i] += runDone;
        if (positions[i] == lines[i].size()) positions[i] = 0;
        runStart[i] = lines[i].data() + positions[i];
        runLength = std::min(runLength, lines[i].size() - positions[i]);
    }
    runDone = 0;
}

#if defined(__SSE2__)

// The eight lines as two four-lane vectors (lines 0..3 and 4..7). Every lane does exactly the
// arithmetic of the one-line-at-a-time form below, in the same order, so the results are the same.
Effects::Frame Effects::Reverb::tick(const Frame& in, float feedbackAmount, float damping) {
    if (lines[0].empty()) return {0.0f, 0.0f};
    if (runDone == runLength) startRun();
    const std::uint64_t t = runDone;
    alignas(16) std::array<float, 8> o{};
    if (filled >= lines[7].size()) {  // the last line is the longest
#pragma GCC unroll 8
        for (std::size_t i = 0; i < 8; ++i) o[i] = runStart[i][t];
    } else {
#pragma GCC unroll 8
        for (std::size_t i = 0; i < 8; ++i) o[i] = filled < lines[i].size() ? 0.0f : runStart[i][t];
    }
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 flushBelow = _mm_set1_ps(kFlushBelow);
    const __m128 amount = _mm_set1_ps(damping);
    auto dampedLine = [&](__m128 before, __m128 line) {
        const __m128 d = _mm_add_ps(before, _mm_mul_ps(_mm_sub_ps(line, before), amount));
        return _mm_andnot_ps(_mm_cmplt_ps(_mm_andnot_ps(signBit, d), flushBelow), d);
    };
    const __m128 y0 = dampedLine(_mm_loadu_ps(&damped[0]), _mm_load_ps(&o[0]));
    const __m128 y1 = dampedLine(_mm_loadu_ps(&damped[4]), _mm_load_ps(&o[4]));
    _mm_storeu_ps(&damped[0], y0);
    _mm_storeu_ps(&damped[4], y1);

    // Left (y0 + y2 - y4 + y6) * 0.36 and right (y1 + y3 - y5 + y7) * 0.36, summed in that order.
    const __m128 sum = _mm_add_ps(_mm_sub_ps(_mm_add_ps(y0, _mm_movehl_ps(y0, y0)), y1), _mm_movehl_ps(y1, y1));
    alignas(16) std::array<float, 4> mixed{};
    _mm_store_ps(mixed.data(), _mm_mul_ps(sum, _mm_set1_ps(0.36f)));
    const Frame out = {mixed[0], mixed[1]};

    // Unnormalised 8-point Walsh-Hadamard transform in natural order: three butterfly passes.
    // a - b is taken as a + (-b), which IEEE arithmetic defines to be the same.
    const __m128 alternate = _mm_set_ps(-0.0f, 0.0f, -0.0f, 0.0f);  // lanes 1 and 3 negated
    const __m128 upperPair = _mm_set_ps(-0.0f, -0.0f, 0.0f, 0.0f);  // lanes 2 and 3 negated
    auto pairs = [&](__m128 v) {  // (a0 + a1, a0 - a1, a2 + a3, a2 - a3)
        return _mm_add_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 0, 0)),
                          _mm_xor_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 1, 1)), alternate));
    };
    auto halves = [&](__m128 v) {  // (a0 + a2, a1 + a3, a0 - a2, a1 - a3)
        return _mm_add_ps(_mm_movelh_ps(v, v), _mm_xor_ps(_mm_movehl_ps(v, v), upperPair));
    };
    const __m128 p0 = halves(pairs(y0));
    const __m128 p1 = halves(pairs(y1));
    const __m128 h0 = _mm_add_ps(p0, p1);
    const __m128 h1 = _mm_sub_ps(p0, p1);

    const float gain = std::clamp(feedbackAmount, 0.0f, 0.985f) * 0.35355338f;
    const float l = in[0];
    const float r = in[1];
    // Injections (l + 0.3 r, r + 0.3 l, l - 0.3 r, r - 0.3 l), the same for lines 4..7.
    const __m128 inject = _mm_add_ps(_mm_set_ps(r, l, r, l), _mm_xor_ps(_mm_set_ps(0.3f * l, 0.3f * r, 0.3f * l, 0.3f * r), upperPair));
    const __m128 injected = _mm_mul_ps(inject, _mm_set1_ps(0.25f));
    const __m128 g = _mm_set1_ps(gain);
    auto clipped = [&](__m128 h) {
        const __m128 t = _mm_add_ps(injected, _mm_mul_ps(h, g));
        const __m128 v = _mm_div_ps(t, _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.35f), _mm_andnot_ps(signBit, t)), _mm_set1_ps(1.0f)));
        // Only a non-finite input could make v non-finite; keep it out of the loop for good.
        const __m128 finite = _mm_cmple_ps(_mm_andnot_ps(signBit, v), _mm_set1_ps(std::numeric_limits<float>::max()));
        return _mm_and_ps(v, finite);
    };
    alignas(16) std::array<float, 8> v{};
    _mm_store_ps(&v[0], clipped(h0));
    _mm_store_ps(&v[4], clipped(h1));
#pragma GCC unroll 8
    for (std::size_t i = 0; i < 8; ++i) runStart[i][t] = v[i];
    ++runDone;
    ++filled;
    return out;
}

#else

Effects::Frame Effects::Reverb::tick(const Frame& in, float feedbackAmount, float damping) {
    if (lines[0].empty()) return {0.0f, 0.0f};
    if (runDone == runLength) startRun();
    const std::uint64_t t = runDone;
    std::array<float, 8> o{};
    for (std::size_t i = 0; i < 8; ++i) o[i] = filled < lines[i].size() ? 0.0f : runStart[i][t];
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
        runStart[i][t] = std::isfinite(v[i]) ? v[i] : 0.0f;
    }
    ++runDone;
    ++filled;
    return out;
}

#endif

float Effects::coefficient(double hz) const {
    // NaN needs its own test, as min and max would pass it through, and a NaN key never matches
    // its slot.
    const double limited = std::isnan(hz) ? 8.0 : std::min(std::max(hz, 8.0), 0.44 * sampleRate);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &limited, sizeof bits);
    // Folds the high bits down, since round frequencies have zeros in their low bits. Colliding
    // frequencies overwrite each other's slot.
    CoefficientSlot& slot = coefficientMemo[(bits ^ (bits >> 29) ^ (bits >> 43)) & (coefficientMemo.size() - 1)];
    if (slot.hz != limited) {
        slot.hz = limited;
        slot.g = filterGain(limited, sampleRate);
    }
    return slot.g;
}


Effects::Frame Effects::pitch(const Ring& ring, double ratio, double& phase, double windowSeconds) const {
    return pitch(ring, pitchStep(ratio, windowSeconds), phase);
}

}  // namespace qrv
