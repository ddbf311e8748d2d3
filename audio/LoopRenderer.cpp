// Placeholder until the loop renderer lands.
#include <stdexcept>

#include "audio/AudioIO.h"

namespace qrv {

StereoBuffer renderLoop(const StereoBuffer&, const Cue&, double, int, bool, double, int, bool, int, bool) {
    throw std::runtime_error("Loop rendering is not built yet.");
}

}  // namespace qrv
