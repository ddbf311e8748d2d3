// Music analysis of one source (tempo, grid, downbeats, key, bar sections, summary) and the
// choice of a deck's four loop cues.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "shared/Types.h"

namespace qrv {

// Analyses a decoded source. Never fails on bad or silent audio (it returns a fallback result
// instead); raises std::runtime_error("Analysis cancelled") at the next checkpoint once `cancel`
// answers true. Either callable may be empty; `progress` receives monotonic values from 0 to 1.
AnalysisResult analyze(const StereoBuffer& buffer, std::function<bool()> cancel,
                       std::function<void(float)> progress);

// Proposes four loop starts of `bars` 4/4 bars: best first when `deterministic`, else a
// seeded reroll that avoids the analysis' current cues. Never raises.
std::array<Cue, 4> chooseCues(const AnalysisResult& analysis, double durationSeconds, int bars,
                              bool chopAndScrew, std::uint32_t seed, bool deterministic);

// How steady the chroma frames in [start, end) are, 0..1: similar harmony, even level, few jumps.
double sustainedScore(const AnalysisResult& analysis, double start, double end);

}  // namespace qrv
