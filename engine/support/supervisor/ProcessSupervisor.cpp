// The supervisor of runProcess on Linux. It is single-threaded, so it may fork itself to start
// the program; it makes no allocation and raises nothing.
#include "engine/support/supervisor/ProcessSupervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace qrv {
namespace {

// A write of an int into a pipe is atomic; when it fails (the caller is gone), nothing more can
// be done.
void report(int reportFd, int value) {
    ssize_t written;
    do {
        written = ::write(reportFd, &value, sizeof value);
    } while (written < 0 && errno == EINTR);
}

// Sends errno to the caller and ends.
[[noreturn]] void failStart(int reportFd) {
    const int error = errno;
    report(reportFd, error > 0 ? error : EINVAL);
    ::_exit(127);
}

// The program's own process: it dies with the supervisor (and does not start at all when the
// supervisor is already gone), leads a process group of its own and starts with no signal
// blocked. A start that fails sends errno on `startFd`, which exec closes otherwise.
[[noreturn]] void startProgram(const SupervisorStart& start, pid_t supervisor, int startFd) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failStart(startFd);
    if (::getppid() != supervisor) ::_exit(127);
    if (::setpgid(0, 0) != 0) failStart(startFd);
    sigset_t none;
    sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) failStart(startFd);
    ::execve(start.arguments[0], start.arguments, start.environment);
    failStart(startFd);
}

// The errno the program sent when its start failed, or 0 once the pipe closed without a word.
int startError(int startFd) {
    int error = 0;
    ssize_t n;
    do {
        n = ::read(startFd, &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof error) ? (error > 0 ? error : EINVAL) : 0;
}

int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

// Every child of the supervisor is the program or a descendant of it that lost its parent.
// The program stays unreaped until its group has been killed: while it is a zombie its number,
// and so its group's, cannot pass to another process.
struct Children {
    pid_t program;
    const char* list;
    int code = 1;
    bool programEnded = false;
    bool programReaped = false;

    void noteReaped(pid_t pid, int status) {
        if (pid != program) return;
        code = exitCodeOf(status);
        programEnded = true;
        programReaped = true;
    }

    // Reaps every child that has ended but the program, which is only noted. False once none is
    // left. A zombie program may hide the ones behind it until endEverything reaps it.
    bool reapEndedButTheProgram() {
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;  // ECHILD
            if (info.si_pid == 0) return true;
            if (info.si_pid == program) {
                programEnded = true;
                return true;
            }
            ::waitpid(info.si_pid, nullptr, 0);
        }
    }

    // Reaps every child that has ended, the program included. False once none is left.
    bool reapEnded() {
        for (;;) {
            int status = 0;
            const pid_t pid = ::waitpid(-1, &status, WNOHANG);
            if (pid == 0) return true;
            if (pid < 0) return false;  // ECHILD; no signal can interrupt, all are blocked
            noteReaped(pid, status);
        }
    }

    // SIGKILL to the program's group while the program is unreaped, then to every child the
    // kernel lists (all unreaped, so none of their numbers can have passed to an unrelated
    // process). False when there is no list to read (no /proc).
    bool killAll() {
        if (!programReaped) {
            ::killpg(program, SIGKILL);
            int status = 0;
            if (programEnded && ::waitpid(program, &status, 0) == program) noteReaped(program, status);
        }
        const int fd = ::open(list, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        char buffer[512];
        pid_t pid = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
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
        ::close(fd);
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
        if (!children.reapEndedButTheProgram()) return;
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
        if (!children.reapEnded() || (!listed && children.programReaped)) return;
        ::sigtimedwait(&childEnded, nullptr, &slice);
    }
}

}  // namespace

[[noreturn]] void superviseProcessTree(const SupervisorStart& start) {
    // SIGTERM comes when the thread that started us ends, not only the process. runProcess keeps
    // that thread in the call until we have been reaped (also when an exception unwinds it), so
    // the signal comes only when the calling process dies. A caller already gone (the signal
    // would never come) means nothing is started.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) failStart(start.reportFd);
    if (::getppid() != start.caller) ::_exit(1);
    int startPipe[2] = {-1, -1};
    if (::fcntl(start.reportFd, F_SETFD, FD_CLOEXEC) != 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 ||
        ::setpgid(0, 0) != 0 || ::pipe2(startPipe, O_CLOEXEC) != 0)
        failStart(start.reportFd);
    const pid_t supervisor = ::getpid();
    Children children{::fork(), start.childrenList};
    if (children.program == 0) startProgram(start, supervisor, startPipe[1]);
    if (children.program < 0) failStart(start.reportFd);
    ::close(startPipe[1]);
    if (const int error = startError(startPipe[0]); error != 0) {
        ::waitpid(children.program, nullptr, 0);
        report(start.reportFd, error);
        ::_exit(127);
    }
    ::close(startPipe[0]);
    report(start.reportFd, kReportedStart);
    waitForProgram(children);
    endEverything(children);
    report(start.reportFd, children.code);
    ::_exit(children.code);
}

}  // namespace qrv
