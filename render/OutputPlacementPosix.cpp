/*
 * Puts a take at its output path in two stages: a private folder beside the output holds it while
 * it is written, then one move gives it its final name. The folder shares the output's parent,
 * which keeps both paths on one file system, as rename and hard link need. Failures leave as
 * exceptions, except in the destructor, which ignores them.
 */
#include "render/OutputPlacement.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "engine/ExternalJobs.h"
#include "shared/Paths.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void cannotMove(const fs::path& target, int error) {
    throw std::runtime_error("Could not move the take to " + target.string() + ": " +
                             std::system_category().message(error) + ".");
}

// For file systems without an exclusive rename: a hard link fails as well when the name is taken.
void linkThenUnlink(const fs::path& finished, const fs::path& target) {
    if (::link(finished.c_str(), target.c_str()) != 0) {
        // Saved at once, since building the message may change errno.
        const int error = errno;
        if (error == EEXIST) throw std::runtime_error(kNewOutputMessage);
        cannotMove(target, error);
    }
    ::unlink(finished.c_str());
}

fs::path stagingPattern(const fs::path& outputPath) {
    // The six X's must end the name, because mkdtemp replaces exactly those.
    return outputPath.parent_path() / fittedFileName(".", outputPath.filename(), ".render-XXXXXX");
}

}  // namespace

void requireStagingRoom(const fs::path& outputPath) {
    // The system takes paths of fewer than PATH_MAX bytes, its end included.
    const fs::path staged = stagingPattern(outputPath) / outputPath.filename();
    for (const fs::path& path : {staged, longestTemporaryBeside(staged)})
        if (path.native().size() >= PATH_MAX) throw std::runtime_error(kOutputPathTooLongMessage);
}

void moveWithoutReplacing(const fs::path& finished, const fs::path& target) {
    if (::renameat2(AT_FDCWD, finished.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return;
    const int error = errno;
    if (error == EEXIST) throw std::runtime_error(kNewOutputMessage);
    // These errors mean the kernel or file system lacks the no-replace flag, so the link takes
    // over; others are final.
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) return linkThenUnlink(finished, target);
    cannotMove(target, error);
}

StagingFolder::~StagingFolder() {
    if (folder_.empty()) return;
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

fs::path StagingFolder::stage(const fs::path& outputPath) {
    std::string pattern = stagingPattern(outputPath).string();
    // mkdtemp writes the real name into pattern, so folder_ is set only after it succeeds and the
    // destructor has nothing to remove otherwise.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("Could not create audio output file.");
    folder_ = pattern;
    return folder_ / outputPath.filename();
}

}  // namespace qrv
