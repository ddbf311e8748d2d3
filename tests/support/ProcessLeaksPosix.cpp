/*
 * Counts the entries of /proc/self/fd when a check is constructed and again in leftovers(), which
 * also asks the kernel for any remaining child. Differences are gathered into one text, and an
 * empty text means that nothing was left.
 */
#include "tests/support/ProcessLeaks.h"

#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <iterator>

namespace qrv::test {
namespace {

std::size_t openDescriptorCount() {
    namespace fs = std::filesystem;
    // Reading the folder opens a descriptor of its own, counted both times, so it cancels out.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

}  // namespace

ProcessLeakCheck::ProcessLeakCheck() : descriptors_(openDescriptorCount()) {}

std::string ProcessLeakCheck::leftovers() const {
    std::string found;
    errno = 0;
    const pid_t leftover = ::waitpid(-1, nullptr, WNOHANG);
    // Only -1 with ECHILD means no children: 0 is one still running, a positive pid one that had
    // ended.
    if (!(leftover == -1 && errno == ECHILD)) found += "a child was left behind: " + std::to_string(leftover) + "; ";
    const std::size_t descriptors = openDescriptorCount();
    if (descriptors != descriptors_)
        found += std::to_string(descriptors) + " descriptors open, " + std::to_string(descriptors_) + " before; ";
    return found;
}

}  // namespace qrv::test
