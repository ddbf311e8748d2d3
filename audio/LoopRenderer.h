// The loop renderer's choice of time-stretching engine, open to the benchmark that made it.
#pragma once

#include "shared/Types.h"

namespace qrv {

enum class StretchEngine {
    FinerShortWindow,  // the finer engine with its short analysis window
    FinerStandard,     // the finer engine with its standard window
    Faster,            // the older, faster engine
};

// Chosen by measuring beat alignment and speed over the whole transposition range.
inline constexpr StretchEngine kLoopStretchEngine = StretchEngine::FinerShortWindow;

// renderLoop with the stretching engine given explicitly.
StereoBuffer renderLoopWithEngine(StretchEngine engine, const StereoBuffer& source, const Cue& cue,
                                  double sourceTempo, int sourceKey, bool sourceMinor, double targetTempo,
                                  int targetKey, bool targetMinor, int bars, bool chopAndScrew);

}  // namespace qrv
