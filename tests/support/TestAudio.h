// Small audio fixtures shared by the tests.
#pragma once

#include <cstddef>

#include "shared/Types.h"

namespace qrv::test {

// Both channels hold `frames` copies of `value` at the given rate.
StereoBuffer constantBuffer(double rate, std::size_t frames, float value);

// A short decaying noise burst on every beat, the same in both channels.
StereoBuffer clickTrack(double rate, double bpm, double seconds);

inline StereoBuffer silence(double rate, std::size_t frames) { return constantBuffer(rate, frames, 0.0f); }

}  // namespace qrv::test
