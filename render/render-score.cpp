// QRVtarnel-render: renders one score through the engine into a WAV or MP3 file, without user
// interface or audio device.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "render/ScoreFile.h"
#include "shared/Paths.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage = "Usage: QRVtarnel-render score.qrv output.wav|output.mp3\n";
constexpr const char* kNewOutputMessage = "Choose a new output filename.";

// The extension must be ".wav" or ".mp3" exactly; a leading full stop alone is no extension.
void requireAudioExtension(const fs::path& outputPath) {
    const fs::path extension = outputPath.filename().extension();
    if (extension != ".wav" && extension != ".mp3") throw std::runtime_error("Output must end in .wav or .mp3.");
}

// Anything at the output path (a dangling link included) is refused.
void requireFreeOutput(const fs::path& outputPath) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(outputPath, error);
    if (status.type() == fs::file_type::not_found) return;
    if (error)
        throw std::runtime_error("Could not check the output " + outputPath.string() + ": " + error.message() + ".");
    throw std::runtime_error(kNewOutputMessage);
}

void render(const Score& score, const fs::path& outputPath) {
    requireAudioExtension(outputPath);
    requireFreeOutput(outputPath);
    (void)score;
    throw std::runtime_error("Rendering is not available in this build yet.");
}

int run(const fs::path& scorePath, const fs::path& outputPath) {
    try {
        const Score score = readScore(scorePath);
        render(score, outputPath);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "The render failed.\n");
    }
    return 1;
}

}  // namespace
}  // namespace qrv

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs(qrv::kUsage, stderr);
        const bool help = argc == 2 && std::filesystem::path(argv[1]) == std::filesystem::path("--help");
        return help ? 0 : 2;
    }
    return qrv::run(argv[1], argv[2]);
}
