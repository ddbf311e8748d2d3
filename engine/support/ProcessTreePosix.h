// The supervisor that stands between runProcess and the program it starts on Linux.
#pragma once

#include <sys/types.h>

namespace qrv {

// Everything the forked supervisor needs, prepared before the fork: after it only
// async-signal-safe calls are made, as the calling process may run other threads.
struct ProcessTreeStart {
    const char* program = nullptr;
    char* const* arguments = nullptr;    // ends with a null pointer
    char* const* environment = nullptr;  // ends with a null pointer
    int inputFd = -1;                    // above the standard numbers, like the two below
    int logFd = -1;
    int errorFd = -1;  // write end of a close-on-exec pipe: gets errno when the start fails
    pid_t caller = -1;  // the calling process, recorded before the fork
};

// Runs in the child of fork(), with every signal blocked, and never returns. The supervisor
// becomes the subreaper of the program it starts, so every descendant that loses its parent
// comes back to it, whatever session or group it moved to. It ends when the program has ended or
// on SIGTERM (a cancellation, or the death of the calling thread), and first kills and reaps
// everything still below it. Its exit status is the program's exit code, 128 + the signal that
// ended it, or 1 when none was read.
[[noreturn]] void superviseProcessTree(const ProcessTreeStart& start);

}  // namespace qrv
