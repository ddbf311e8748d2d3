// Putting the finished take at the output path without ever replacing what is there.
#pragma once

#include <filesystem>

namespace qrv {

inline constexpr const char* kNewOutputMessage = "Choose a new output filename.";

// Moves `finished` to `target` unless something (a file, folder or link of any kind) exists at
// `target`, which raises kNewOutputMessage and leaves both as they are. Both paths must be on one
// file system. Any other failure raises a sentence with the system's reason.
void moveWithoutReplacing(const std::filesystem::path& finished, const std::filesystem::path& target);

// A private folder created beside an output path, where the take is written before it is moved
// onto the output. It is removed with everything in it when the object goes.
class StagingFolder {
public:
    StagingFolder() = default;
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // Creates the folder beside `outputPath`; returns the path inside it under the output's own
    // file name. Raises "Could not create audio output file." when the folder cannot be made.
    std::filesystem::path stage(const std::filesystem::path& outputPath);

private:
    std::filesystem::path folder_;
};

}  // namespace qrv
