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

// The stretch ratio the stretcher's phase vocoder works at for a loop: output time per source time
// (source tempo over target tempo, both clamped to 40..220 BPM) times the pitch factor.
double loopStretchRatio(double sourceTempo, double targetTempo, int semitones);

// The engine for a stretch ratio: the short window, at about a third of the cost, where it keeps
// every beat within 5 ms of the grid, from 0.87 to 1.33, and for a loop that is not transposed from
// 0.72 (transposed loops, chop and screw above all, lose the beats sooner as the ratio falls); the
// standard window, which keeps the beats closest, everywhere else.
StretchEngine loopStretchEngine(double stretchRatio, bool transposed);

// The engine renderLoop uses for a loop between these tempi, transposed by `semitones`. Loops
// rendered by different engines differ, so a cache of loops keys on this.
StretchEngine loopStretchEngineFor(double sourceTempo, double targetTempo, int semitones);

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
