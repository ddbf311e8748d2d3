// The arithmetic of loading, editing and rebuilding sources, free of the engine's state.
#pragma once

#include <optional>
#include <string>

#include "shared/ParameterValues.h"
#include "shared/Types.h"

namespace qrv {

// "C major", "F# minor": the target key's text in the status lines.
std::string keyText(int key, bool minor);

// A tempo as the status lines show it: the nearest whole BPM, halves away from zero.
std::string tempoText(double bpm);

// Length in seconds of the shorter channel; 0 when the rate is not above 0.
double durationOf(const StereoBuffer& buffer);

// The last component of a path, where slash and backslash both separate components.
std::string fileTitle(const std::string& path);

// Seconds per 4/4 bar.
inline double barSeconds(double bpm) { return 240.0 / bpm; }

// Whether a loop of `bars` bars at the track's tempo from `start` lies within `sourceSeconds`,
// allowing one frame at `rate`.
bool loopFits(double start, int bars, double trackTempo, double sourceSeconds, double rate);

// Where the drum loop starts and how many bars it has, from the drum source's tempo, first
// downbeat, own duration and duration once resampled. No bars when not even one fits.
struct DrumLoopPlan {
    double start = 0.0;
    int bars = 0;
};
DrumLoopPlan planDrumLoop(double tempo, double firstDownbeat, double duration, double resampledDuration);

// The n-bar drum loop repeated 16 / n times, so that it spans 16 bars.
StereoBuffer repeatToSixteenBars(const StereoBuffer& loop, int bars);

// A hand-placed cue start: on the nearest bar line when snapping, clamped so that the whole loop
// lies within the source. Nothing when the source is shorter than one loop.
std::optional<double> manualCueStart(double seconds, bool snap, double gridOffset, double bpm, double duration,
                                     int bars);

// Replaces the analysis' tempo, grid, key and bar structure with the user's correction.
void correctGrid(AnalysisResult& analysis, double duration, double bpm, double gridOffset, int key, bool minor);

// Lays the downbeats and one section per bar out again from the grid offset and tempo, up to the
// end of the source, each section labelled as given.
void layOutBars(AnalysisResult& analysis, double duration, const std::string& label);

// The drum tempo the user may set: 40..220 BPM.
double clampedTempo(double bpm);

}  // namespace qrv
