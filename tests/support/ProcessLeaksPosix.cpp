#include "tests/support/ProcessLeaks.h"

#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace qrv::test {
namespace {

// runProcess keeps the memory file it starts its supervisor from open for the life of the
// process, made on its first call: that one is not a leftover of any call.
bool isSupervisorImage(const std::filesystem::path& descriptor) {
    std::error_code error;
    return std::filesystem::read_symlink(descriptor, error).string().rfind("/memfd:qrv-supervisor", 0) == 0;
}

std::size_t openDescriptorCount() {
    namespace fs = std::filesystem;
    std::size_t count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd"))
        if (!isSupervisorImage(entry.path())) ++count;
    return count;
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
