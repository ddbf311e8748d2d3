// Small audio fixtures shared by the tests.
#pragma once

#include <cstddef>
#include <vector>

#include "shared/Types.h"

namespace qrv::test {

// Both channels hold `frames` copies of `value` at the given rate.
StereoBuffer constantBuffer(double rate, std::size_t frames, float value);

// A short decaying noise burst on every beat, the same in both channels.
StereoBuffer clickTrack(double rate, double bpm, double seconds);

inline StereoBuffer silence(double rate, std::size_t frames) { return constantBuffer(rate, frames, 0.0f); }

// Onset of the burst near an expected frame, searched within `radius` frames of it: where its
// envelope (the sum of 49 frames, 1 ms at 48 kHz) first reaches half its peak there.
double onsetFrame(const std::vector<float>& samples, double expected, double radius);

}  // namespace qrv::test
