// The supervisor that stands between runProcess and the program it starts on Linux: a small
// program of its own (SupervisorMain.cpp), so that starting a child never copies the caller.
#pragma once

#include <sys/types.h>

namespace qrv {

// How the caller and the supervisor talk. The caller starts it with standard input from the
// null device, output and errors to the log, the write end of the report pipe at kReportFd and
// nothing else open but what it was started from; its arguments are the caller's process id and
// the program's full path and arguments. On the report pipe come one int each: 0 once the
// program runs, or the errno its start failed with (and nothing more); then the program's exit
// code, 128 + the signal that ended it, or 1 when none was read.
inline constexpr int kReportFd = 3;
inline constexpr int kFirstUnusedFd = kReportFd + 1;
inline constexpr int kReportedStart = 0;

struct SupervisorStart {
    char* const* arguments = nullptr;    // the program's full path first; ends with a null pointer
    char* const* environment = nullptr;  // ends with a null pointer
    pid_t caller = -1;                   // the process that must be our parent
    int reportFd = kReportFd;
    // The kernel's list of our children; without it only the program's own group can be killed.
    const char* childrenList = "/proc/thread-self/children";
};

// Starts the program and never returns. Runs single-threaded with every signal blocked. The
// supervisor becomes the subreaper of the program, so every descendant that loses its parent
// comes back to it, whatever session or group it moved to. It ends when the program has ended or
// on SIGTERM (a cancellation, or the death of the calling thread), and first kills and reaps
// everything still below it. Its exit status is the code it reports.
[[noreturn]] void superviseProcessTree(const SupervisorStart& start);

}  // namespace qrv
