// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qrv::fuzz {

// Writes the bytes to a file of the given name in a private folder of this process (made on
// first use, removed at exit) and returns its path as UTF-8 text. Later calls overwrite it.
std::string inputFile(const std::string& name, const std::uint8_t* data, std::size_t size);

// Reads the bytes as an audio file with the given extension, as a user's file would be read.
// A refusal with a message is a correct outcome; any other exception, or a buffer that breaks
// the reader's promises (equal channels, rate and length limits, sample range; a damaged file may give no frames), stops the fuzzer.
void readAudioFile(const std::string& extension, const std::uint8_t* data, std::size_t size);

}  // namespace qrv::fuzz
