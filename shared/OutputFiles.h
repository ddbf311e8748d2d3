// Writing the files a user asks for without ever damaging the file they replace.
#pragma once

#include <cstddef>
#include <filesystem>

namespace qrv {

// A file being written in place of a path.
//
// An ordinary target (a regular file, or none yet) is written to an exclusively created temporary
// file beside it, which commit() syncs and renames over the target; until then the old file stays
// as it was, and a failure or an uncommitted object leaves no temporary behind. The replacement
// keeps the old file's permission bits.
//
// A symbolic link is followed, also one whose target does not exist yet, so the link stays and
// the file it names is written. A folder, a file this user may not write, and a chain of links
// that never ends cannot be opened.
//
// An existing FIFO or device is written into, never replaced. Opening it never blocks: one
// without a reader cannot be opened. A reader that goes away while we write makes the write
// fail; it never ends the process.
class ReplacingFile {
public:
    explicit ReplacingFile(const std::filesystem::path& path);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    // Appends every byte; false when they did not all get written.
    bool write(const void* data, std::size_t size);

    // Syncs and closes the file and moves it into place. False when any step failed; the target
    // is then as it was before.
    bool commit();

private:
    void discard();

    int fd_ = -1;
    std::filesystem::path temporary_;  // empty when writing straight into a FIFO or device
    std::filesystem::path target_;
};

}  // namespace qrv
