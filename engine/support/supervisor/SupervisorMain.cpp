// The supervisor program: qrv-supervisor CALLER_PID PROGRAM [ARGUMENTS...]
// Built on its own, static and without sanitizers, and carried inside the engine library
// (SupervisorImagePosix.cpp), which starts it with posix_spawn; see ProcessSupervisor.h.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "engine/support/supervisor/ProcessSupervisor.h"

extern char** environ;

namespace {

// Only the image this program was started from may be left above the report pipe.
void closeDescriptorsFrom(int first) {
    if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
    rlimit limit{};
    const rlim_t end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur
                                                                                                   : 65536;
    for (rlim_t fd = static_cast<rlim_t>(first); fd < end; ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

int main(int argc, char** argv) {
    closeDescriptorsFrom(qrv::kFirstUnusedFd);
    // Started from a memory file, this process would be listed under the file's number.
    ::prctl(PR_SET_NAME, "qrv-supervisor");
    char* end = nullptr;
    const long caller = argc >= 3 ? std::strtol(argv[1], &end, 10) : 0;
    if (caller <= 0 || end == nullptr || *end != '\0') {
        const int error = EINVAL;
        [[maybe_unused]] const ssize_t written = ::write(qrv::kReportFd, &error, sizeof error);
        return 127;
    }
    qrv::SupervisorStart start;
    start.arguments = argv + 2;
    start.environment = environ;
    start.caller = static_cast<pid_t>(caller);
    qrv::superviseProcessTree(start);
}
