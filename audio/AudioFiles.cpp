// Placeholder until the file reader and writer land.
#include <stdexcept>

#include "audio/AudioIO.h"

namespace qrv {

StereoBuffer readAudio(const std::string&) { throw std::runtime_error("Audio file reading is not built yet."); }
void writeAudio(const StereoBuffer&, const std::string&) {
    throw std::runtime_error("Audio file writing is not built yet.");
}

}  // namespace qrv
