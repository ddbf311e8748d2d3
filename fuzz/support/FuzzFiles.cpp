/*
 * Puts fuzz input on disk and checks what the audio reader makes of it. The bytes go into a
 * temporary folder made once per process, are read back through readAudio, and the resulting
 * buffer is tested against fixed limits. A std::runtime_error ends the check quietly, while a
 * broken limit aborts so that the fuzzer records the input.
 */
#include "fuzz/support/FuzzFiles.h"

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "audio/AudioIO.h"

namespace qrv::fuzz {
namespace {

// Empty until folder() has made the directory.
std::filesystem::path gFolder;

void removeFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(gFolder, ignored);
}

const std::filesystem::path& folder() {
    if (gFolder.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "qrv-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        gFolder = pattern;
        // Registered only once the folder exists. An abort skips exit handlers, so the folder and
        // its last input then stay on disk.
        std::atexit(removeFolder);
    }
    return gFolder;
}

void breaksPromise(const char* what) {
    std::fprintf(stderr, "readAudio broke its promise: %s\n", what);
    std::abort();
}

}  // namespace

std::string inputFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = folder() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes the buffered bytes, so the check below also catches a write that fails only
    // now.
    out.close();
    if (!out) {
        std::perror("writing the fuzz input");
        std::abort();
    }
    return path.string();
}

void readAudioFile(const std::string& extension, const std::uint8_t* data, std::size_t size) {
    const std::string path = inputFile("input" + extension, data, size);
    StereoBuffer buffer;
    try {
        buffer = readAudio(path);
    } catch (const std::runtime_error&) {
        return;
    }
    if (buffer.channels[0].size() != buffer.channels[1].size()) breaksPromise("channels of different lengths");
    // Written as a negated range so that NaN, which fails every comparison, is caught too; the
    // sample check below does the same.
    if (!(buffer.sampleRate >= 8000 && buffer.sampleRate <= 192000)) breaksPromise("rate out of limits");
    // At 8000 Hz the limit is 5,760,000 frames, which is 12 minutes.
    if (buffer.channels[0].size() > static_cast<std::size_t>(buffer.sampleRate) * 720) breaksPromise("too long");
    for (const std::vector<float>& channel : buffer.channels) {
        for (float x : channel) {
            if (!(x >= -4.0f && x <= 4.0f)) breaksPromise("sample not finite or beyond -4..4");
        }
    }
}

}  // namespace qrv::fuzz
