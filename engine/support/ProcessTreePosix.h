// The supervised process tree of one runProcess call on Linux, seen from the caller.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/support/DescriptorsPosix.h"

namespace qrv {

// Starts the supervisor (engine/support/supervisor/ProcessSupervisor.h), which starts the program,
// and returns once the program runs. Standard input is /dev/null (a child outside the terminal's
// foreground group that read the terminal would be stopped), output and errors go to `logFd`,
// nothing else is inherited; the program gets its own process group, no blocked signals and
// default handling of every signal, and it dies with the supervisor, which dies with the caller.
// Nothing of the caller is copied: the supervisor is a program of its own, started with
// posix_spawn from a sealed memory file (without /proc, from a copy on disk in `Cache` made for
// that one start). This process waits only for its own supervisor (by its pidfd where it has
// one) and never takes in orphans, so the children other parts of the program wait for (GLib's,
// say) and their orphans are left alone. The program's exit code comes over a pipe, so it is read
// even when this process ignores SIGCHLD and the system reaps the supervisor itself.
// Raises "Could not launch helper. Run the included setup script first." when the program cannot
// be started and "Could not start the process supervisor." when the supervisor cannot.
class ProcessTree {
public:
    ProcessTree(const std::vector<std::string>& arguments, int logFd);
    ProcessTree(const ProcessTree&) = delete;
    ProcessTree& operator=(const ProcessTree&) = delete;
    ~ProcessTree();  // a tree not finished (an exception unwinding the caller) is cancelled first

    // Waits up to `budget`, answering as soon as the program's end is known. True once it is.
    bool waitForEnd(std::chrono::milliseconds budget);
    // The supervisor then kills and reaps everything below it and ends.
    void cancel();
    // Waits at most 5000 ms for the end and reaps the supervisor; one that has not ended by then
    // is killed (the program dies with it) and 1 returned. Otherwise the program's exit code,
    // 128 + the signal that ended it, or 1 when none can be read.
    int finish();

private:
    void signal(int number) const;
    int reap();

    pid_t pid_ = -1;
    FileDescriptor pidFd_;
    FileDescriptor report_;
    int code_ = -1;  // as reported; -1 until then
    bool ended_ = false;
    bool finished_ = false;
};

}  // namespace qrv
