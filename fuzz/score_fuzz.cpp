// Feeds arbitrary bytes to the score reader. Every refusal must be one of its own sentences;
// any other exception, a crash or a sanitizer report is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz/support/FuzzFiles.h"
#include "render/ScoreFile.h"

namespace {

namespace fs = std::filesystem;

// A folder holding the sources the seed scores name, so that inputs reach the cue lines.
fs::path sourceFolder() {
    static const fs::path folder = [] {
        std::string last;
        for (const char* name : {"a.wav", "b.wav", "d.wav", "my song.wav"}) last = qrv::fuzz::inputFile(name, nullptr, 0);
        return fs::path(last).parent_path();
    }();
    return folder;
}

bool isScoreRefusal(std::string_view message) {
    for (const std::string_view known :
         {qrv::kScoreSizeMessage, qrv::kScoreFieldMessage, qrv::kScoreVersionMessage, qrv::kScoreClockMessage,
          qrv::kScoreGainMessage, qrv::kScoreTrackMessage, qrv::kScoreSourceMissingMessage, qrv::kScoreCueMessage,
          qrv::kScoreFirstCueMessage})
        if (message == known) return true;
    // The file system's own refusals of a source path (for example a name that is too long).
    if (message == "The file path is not valid UTF-8 text.") return true;
    return message.starts_with("Could not check the score source ") && message.ends_with(".");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > qrv::kMaxScoreBytes) return 0;  // the tool never reads more
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const qrv::Score score = qrv::parseScore(text, sourceFolder());
        if (score.cues.empty() || score.cues.front().beat != 0) std::abort();
    } catch (const std::runtime_error& e) {
        if (!isScoreRefusal(e.what())) {
            std::fprintf(stderr, "unexpected refusal: %s\n", e.what());
            std::abort();
        }
    }
    return 0;
}
