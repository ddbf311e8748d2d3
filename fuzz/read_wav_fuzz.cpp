// readAudio on arbitrary bytes in a file named .wav.
#include <cstddef>
#include <cstdint>

#include "fuzz/support/FuzzFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qrv::fuzz::readAudioFile(".wav", data, size);
    return 0;
}
