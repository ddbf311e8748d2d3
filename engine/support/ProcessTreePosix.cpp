// The supervisor process of runProcess on Linux. It runs in a child of fork() of a program that
// may run other threads, so only async-signal-safe calls are made here: no allocation, no locks,
// no exceptions.
#include "engine/support/ProcessTreePosix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace qrv {
namespace {

// Where the error pipe sits once the supervisor has arranged its descriptors.
constexpr int kErrorFd = STDERR_FILENO + 1;

// Sends errno to runProcess and ends. A write of an int into a pipe is atomic; when it fails,
// nothing more can be done.
[[noreturn]] void failStart(int errorFd) {
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(errorFd, &error, sizeof error);
    ::_exit(127);
}

// Default handling of every signal: an ignored signal would stay ignored across exec, and no
// handler of the calling program may run here. SIGKILL, SIGSTOP and the C library's own signals
// refuse the change, which is harmless.
void resetSignalHandlers() {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &byDefault, nullptr);
}

void closeDescriptorsFrom(int first) {
    if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
    rlimit limit{};
    const rlim_t end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur
                                                                                                   : 65536;
    for (rlim_t fd = static_cast<rlim_t>(first); fd < end; ++fd) ::close(static_cast<int>(fd));
}

// Input from the null device, output and errors to the log, the error pipe at kErrorFd (closed
// by exec), and nothing else. The given descriptors all lie above the standard numbers, so no
// copy overwrites one still to be copied.
bool arrangeDescriptors(const ProcessTreeStart& start) {
    if (::dup2(start.inputFd, STDIN_FILENO) < 0 || ::dup2(start.logFd, STDOUT_FILENO) < 0 ||
        ::dup2(start.logFd, STDERR_FILENO) < 0)
        return false;
    if (start.errorFd != kErrorFd && ::dup2(start.errorFd, kErrorFd) < 0) return false;
    if (::fcntl(kErrorFd, F_SETFD, FD_CLOEXEC) != 0) return false;
    closeDescriptorsFrom(kErrorFd + 1);
    return true;
}

// The program's own process: it dies with the supervisor (and does not start at all when the
// supervisor is already gone), leads a process group of its own and starts with no signal blocked.
[[noreturn]] void startProgram(const ProcessTreeStart& start, pid_t supervisor) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failStart(kErrorFd);
    if (::getppid() != supervisor) ::_exit(127);
    if (::setpgid(0, 0) != 0) failStart(kErrorFd);
    sigset_t none;
    sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) failStart(kErrorFd);
    ::execve(start.program, start.arguments, start.environment);
    failStart(kErrorFd);
}

int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

// Every child of the supervisor is the program or a descendant of it that lost its parent.
struct Children {
    pid_t program;
    int code = 1;
    bool programEnded = false;

    // Reaps every child that has ended, noting the program's code. False once none is left.
    bool reapEnded() {
        for (;;) {
            int status = 0;
            const pid_t pid = ::waitpid(-1, &status, WNOHANG);
            if (pid == 0) return true;
            if (pid < 0) return false;  // ECHILD; no signal can interrupt, all are blocked
            if (pid == program) {
                code = exitCodeOf(status);
                programEnded = true;
            }
        }
    }

    // SIGKILL to every child the kernel lists (all unreaped, so none of their numbers can have
    // passed to an unrelated process), and to the program's group while the program is unreaped.
    // False when there is no list to read (no /proc).
    bool killAll() const {
        if (!programEnded) ::killpg(program, SIGKILL);
        const int list = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
        if (list < 0) return false;
        char buffer[512];
        pid_t pid = 0;
        for (;;) {
            const ssize_t n = ::read(list, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] >= '0' && buffer[i] <= '9') {
                    pid = pid * 10 + (buffer[i] - '0');
                    continue;
                }
                if (pid > 0) ::kill(pid, SIGKILL);
                pid = 0;
            }
        }
        if (pid > 0) ::kill(pid, SIGKILL);
        ::close(list);
        return true;
    }
};

// Until the program ends or SIGTERM comes, reaping whatever else ends meanwhile.
void waitForProgram(Children& children) {
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, SIGCHLD);
    sigaddset(&wake, SIGTERM);
    const timespec slice{1, 0};  // a safety net only: every ended child raises SIGCHLD
    while (!children.programEnded) {
        if (::sigtimedwait(&wake, nullptr, &slice) == SIGTERM) return;
        if (!children.reapEnded()) return;
    }
}

// Kills and reaps until no child is left. A killed process's own children come back to the
// supervisor as it dies, so each round may find new ones. Without a list of children, only the
// program's group can be killed, and whatever else is left runs on by itself.
void endEverything(Children& children) {
    sigset_t childEnded;
    sigemptyset(&childEnded);
    sigaddset(&childEnded, SIGCHLD);
    const timespec slice{0, 10'000'000};
    for (;;) {
        const bool listed = children.killAll();
        if (!children.reapEnded() || (!listed && children.programEnded)) return;
        ::sigtimedwait(&childEnded, nullptr, &slice);
    }
}

}  // namespace

[[noreturn]] void superviseProcessTree(const ProcessTreeStart& start) {
    resetSignalHandlers();
    // SIGTERM comes when the thread that forked us ends, not only the process. runProcess keeps
    // that thread in the call until we have been reaped (also when an exception unwinds it), so
    // the signal comes only when the calling process dies. A caller already gone (the signal
    // would never come) means nothing is started.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) failStart(start.errorFd);
    if (::getppid() != start.caller) ::_exit(1);
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || ::setpgid(0, 0) != 0 || !arrangeDescriptors(start))
        failStart(start.errorFd);
    const pid_t supervisor = ::getpid();
    // _Fork runs no fork handlers: one of the calling program's could wait for a lock that another
    // of its threads held when this copy of it was made.
    Children children{::_Fork()};
    if (children.program == 0) startProgram(start, supervisor);
    if (children.program < 0) failStart(kErrorFd);
    ::close(kErrorFd);
    waitForProgram(children);
    endEverything(children);
    ::_exit(children.code);
}

}  // namespace qrv
