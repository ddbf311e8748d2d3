// The loop renderer's steps and its choice of stretching engine, open to tests and benchmarks.
#pragma once

#include "audio/AudioIO.h"
#include "shared/Types.h"

namespace qrv {

enum class StretchEngine {
    FinerShortWindow,  // the finer engine with its short analysis window
    FinerStandard,     // the finer engine with its standard window
    Faster,            // the older, faster engine
};

// The only engine measured to keep beats within about 5 ms of the grid from 18 semitones down to 6 up;
// the short window and the faster engine drift by up to 25 and 39 ms.
inline constexpr StretchEngine kLoopStretchEngine = StretchEngine::FinerStandard;

// The semitones a loop is transposed by: the keys' relative majors compared, folded into -6..+6,
// and an octave lower for chop and screw.
int loopTransposition(int sourceKey, bool sourceMinor, int targetKey, bool targetMinor, bool chopAndScrew);

// Rebuilds a stretched loop from eighth-note slices of itself at the (clamped) target tempo.
void chopAndScrewLoop(StereoBuffer& loop, double rate, double targetTempo);

// Fades both ends of a loop to silence.
void fadeLoopEdges(StereoBuffer& loop);

// renderLoop with the stretching engine given explicitly.
StereoBuffer renderLoopWithEngine(StretchEngine engine, const StereoBuffer& source, const Cue& cue,
                                  double sourceTempo, int sourceKey, bool sourceMinor, double targetTempo,
                                  int targetKey, bool targetMinor, int bars, bool chopAndScrew,
                                  const LoopRenderControl& control = {});

}  // namespace qrv
