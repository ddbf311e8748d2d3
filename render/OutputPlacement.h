// Putting the finished take at the output path without ever replacing what is there.
#pragma once

#include <filesystem>

namespace qrv {

inline constexpr const char* kNewOutputMessage = "Choose a new output filename.";
inline constexpr const char* kOutputPathTooLongMessage =
    "The output path is too long; choose a shorter folder or file name.";

// Raises kOutputPathTooLongMessage when the staging folder beside `outputPath`, or a file the take
// is written to inside it, would pass the system's limit on a path's length (on Windows that of
// the extended form, in which a path too long for the classic limits is handed over).
void requireStagingRoom(const std::filesystem::path& outputPath);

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
    // file name (on Windows in the extended form where the classic limits would not hold it).
    // Raises "Could not create audio output file." when the folder cannot be made.
    std::filesystem::path stage(const std::filesystem::path& outputPath);

private:
    std::filesystem::path folder_;
};

}  // namespace qrv
