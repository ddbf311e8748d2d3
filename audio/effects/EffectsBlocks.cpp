// Building blocks of the effects: delay ring, state-variable filter, reverb and pitch shifter.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/effects/Effects.h"
#include "audio/effects/EffectsShapes.h"

namespace qrv {
namespace {

using namespace effect_shapes;

// Sizes, empties and steps the storage that the delay rings and the reverb run on, and keeps
// filter gains by cutoff. The prepare methods allocate, so they come before any running; clear
// zeroes the samples as well, while forget only rewinds positions and fill counts and leaves old
// samples in place.
constexpr std::array<double, 8> kReverbTimes = {0.0297, 0.0371, 0.0411, 0.0437, 0.0531, 0.0617, 0.0713, 0.0797};



std::uint64_t ringCapacity(double seconds, double rate) {
    const double n = std::ceil(std::max(0.0, seconds * rate));
    const auto need = static_cast<std::uint64_t>(n) + 4;
    // Powers of two only, so that capacity - 1 works as the wrap mask: 0.5 s at 48 kHz needs 24004
    // slots and gets 32768.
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
        // The low bit is forced on to make each length odd: 0.0371 s at 48 kHz is 1780 samples,
        // stored as 1781.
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
        // Testing for equality is enough because a run never passes the nearest line end: runDone
        // must not exceed runLength, the shortest distance left in any line.
        if (positions[i] == lines[i].size()) positions[i] = 0;
        runStart[i] = lines[i].data() + positions[i];
        runLength = std::min(runLength, lines[i].size() - positions[i]);
    }
    runDone = 0;
}

Effects::Frame Effects::Reverb::tick(const Frame& in, float feedbackAmount, float damping) {
    return tickInline(in, feedbackAmount, damping);
}

float Effects::coefficient(double hz) const {
    const double limited = std::isnan(hz) ? 8.0 : std::min(std::max(hz, 8.0), 0.44 * sampleRate);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &limited, sizeof bits);
    // Folds high bits into the slot index, which needs a power-of-two table. Colliding cutoffs
    // merely overwrite each other, since hz is compared in full.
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
