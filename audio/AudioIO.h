// Audio files, resampling, the demo songs and the loop renderer.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "shared/Types.h"

namespace qrv {

// Decodes a WAV, MP3 or FLAC file (chosen by its extension) into stereo float at the file's own rate.
// Only regular files are read; a FIFO or device is refused at once, never waited on.
StereoBuffer readAudio(const std::string& utf8Path);

// Writes the buffer as a stereo 32-bit IEEE-float WAV file with a plain 44-byte header. The file
// replaces any old one only once it is complete, so a failed write leaves the old file as it was
// (see ReplacingFile for links, FIFOs and devices).
void writeAudio(const StereoBuffer& buffer, const std::string& utf8Path);

// Converts to targetRate (8000..192000 Hz) with a fixed 20-tap polyphase windowed-sinc filter.
StereoBuffer resampleAudio(const StereoBuffer& buffer, double targetRate);

// Synthesises demo song 0 (C major, 120 BPM) or, for any other number, song 1 (G major, 100 BPM).
StereoBuffer demoTrack(int which, double sampleRate);

// How a caller steers one loop render.
struct LoopRenderControl {
    // Polled while the loop renders; once it returns true the render ends with LoopRenderCancelled.
    std::function<bool()> cancel;
    // Stretch the two channels with two mono stretchers on two threads (for the long drum loop).
    bool splitChannels = false;
};

// Raised by renderLoop when its cancel check turned true.
class LoopRenderCancelled : public std::runtime_error {
public:
    LoopRenderCancelled() : std::runtime_error("Loop rendering cancelled.") {}
};

// Renders one cue of a source into a loop of whole bars matched to the target tempo and key.
StereoBuffer renderLoop(const StereoBuffer& source, const Cue& cue, double sourceTempo, int sourceKey,
                        bool sourceMinor, double targetTempo, int targetKey, bool targetMinor, int bars,
                        bool chopAndScrew, const LoopRenderControl& control = {});

}  // namespace qrv
