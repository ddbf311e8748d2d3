// Starting runProcess's supervisor without copying the caller, and waiting for its report.
#include "engine/support/ProcessTreePosix.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
// This C library's header forgets to declare its functions as C ones.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cstddef>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include "engine/support/Support.h"
#include "engine/support/supervisor/ProcessSupervisor.h"

extern char** environ;

// The supervisor program's bytes, carried in this library (SupervisorImagePosix.cpp).
extern "C" {
extern const unsigned char qrvSupervisorImage[] __attribute__((visibility("hidden")));
extern const unsigned char qrvSupervisorImageEnd[] __attribute__((visibility("hidden")));
}

namespace qrv {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The image lies just above the report pipe while the supervisor is started from it, and every
// descriptor handed over lies above all the numbers they are copied to.
constexpr int kImageFd = kFirstUnusedFd;
constexpr int kFirstFreeFd = kImageFd + 1;
constexpr const char* kImagePath = "/proc/self/fd/4";
static_assert(kImageFd == 4);

// MFD_EXEC of the kernel (Linux 6.3), which this C library's header does not name yet: a memory
// file that may be run even where the system makes new ones unrunnable by default. Older kernels
// refuse the flag, and there every memory file may be run.
constexpr unsigned kMemoryFileRunnable = 0x0010U;

// P_PIDFD of the kernel (Linux 5.4), which this C library's header does not name yet.
constexpr auto kByPidFd = static_cast<idtype_t>(3);

constexpr milliseconds kFinalWait{5000};
constexpr int kBusyCopyRetries = 20;

[[noreturn]] void throwLaunchFailure() {
    throw std::runtime_error("Could not launch helper. Run the included setup script first.");
}

[[noreturn]] void throwSupervisorFailure() { throw std::runtime_error("Could not start the process supervisor."); }

bool writeAll(int fd, const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// The supervisor program in a memory file, kept open for the life of the process. It is sealed
// against every change, so what starts is exactly what was built into this library: unlike a
// program on disk it needs no check of who may change it.
int makeSupervisorImage() {
    constexpr unsigned kFlags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
    FileDescriptor image(::memfd_create("qrv-supervisor", kFlags | kMemoryFileRunnable));
    if (image.get() < 0 && errno == EINVAL) image.reset(::memfd_create("qrv-supervisor", kFlags));
    const auto size = static_cast<std::size_t>(qrvSupervisorImageEnd - qrvSupervisorImage);
    if (image.get() < 0 || !writeAll(image.get(), qrvSupervisorImage, size) ||
        ::fcntl(image.get(), F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0)
        throwSupervisorFailure();
    FileDescriptor moved = movedToOrAbove(std::move(image), kFirstFreeFd);
    if (moved.get() < 0) throwSupervisorFailure();
    return moved.release();
}

int supervisorImage() {
    static const int image = makeSupervisorImage();  // tried again on the next call when it failed
    return image;
}

// Blocks every signal in the calling thread for its lifetime, so that no handler of this
// program can run while the supervisor starts.
class AllSignalsBlocked {
public:
    AllSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous_);
    }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;
    ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_{};
};

// How the supervisor starts: `sources[n]` at descriptor n and nothing else open, every signal
// blocked and handled by default.
class SpawnPlan {
public:
    explicit SpawnPlan(const int (&sources)[kFirstFreeFd]) {
        if (::posix_spawn_file_actions_init(&actions_) != 0) throwSupervisorFailure();
        if (::posix_spawnattr_init(&attributes_) != 0) {
            ::posix_spawn_file_actions_destroy(&actions_);
            throwSupervisorFailure();
        }
        bool ready = true;
        for (int target = 0; target < kFirstFreeFd; ++target)
            ready = ready && ::posix_spawn_file_actions_adddup2(&actions_, sources[target], target) == 0;
        ready = ready && ::posix_spawn_file_actions_addclosefrom_np(&actions_, kFirstFreeFd) == 0;
        sigset_t all;
        sigfillset(&all);
        ready = ready && ::posix_spawnattr_setsigmask(&attributes_, &all) == 0 &&
                ::posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
                ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
        if (!ready) {
            destroy();
            throwSupervisorFailure();
        }
    }
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;
    ~SpawnPlan() { destroy(); }

    // 0, or the error posix_spawn gave.
    int spawn(pid_t& pid, const char* path, char* const* argv) const {
        const AllSignalsBlocked blocked;
        return ::posix_spawn(&pid, path, &actions_, &attributes_, argv, environ);
    }

private:
    void destroy() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }

    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
};

bool othersCanChange(const std::string& path) {
    try {
        return entryOthersCanChange(path).has_value();
    } catch (const std::exception&) {
        return true;  // what cannot be looked at is not trusted
    }
}

// Without /proc the memory file has no name to be started by, so a copy of the image on disk is
// made for this one start, in a private folder of its own in `Cache`. Both go as soon as
// posix_spawn returns: it returns once the exec is done, and the supervisor needs the name no
// more. 0, or nonzero when it was not started.
int spawnFromCopyOnDisk(const SpawnPlan& plan, pid_t& pid, char* const* argv) {
    std::string folder;
    try {
        folder = (dataDirectory() / kCacheFolder / "qrv-supervisor-XXXXXX").string();
    } catch (const std::exception&) {
        return -1;
    }
    if (::mkdtemp(folder.data()) == nullptr) return -1;
    const std::string program = folder + "/qrv-supervisor";
    FileDescriptor file(openRetrying(program.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0500));
    const auto size = static_cast<std::size_t>(qrvSupervisorImageEnd - qrvSupervisorImage);
    const bool written = file.get() >= 0 && writeAll(file.get(), qrvSupervisorImage, size);
    file.close();  // a file still open for writing cannot be started
    int error = written && !othersCanChange(program) ? plan.spawn(pid, program.c_str(), argv) : -1;
    // A process another thread starts meanwhile holds the copy open for writing until its exec.
    for (int retry = 0; error == ETXTBSY && retry < kBusyCopyRetries; ++retry) {
        std::this_thread::sleep_for(milliseconds(1));
        error = plan.spawn(pid, program.c_str(), argv);
    }
    ::unlink(program.c_str());
    ::rmdir(folder.c_str());
    return error;
}

// One int from the supervisor; false at the end of the pipe.
bool readReport(int reportFd, int& value) {
    ssize_t n;
    do {
        n = ::read(reportFd, &value, sizeof value);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof value);
}

}  // namespace

ProcessTree::ProcessTree(const std::vector<std::string>& arguments, int logFd) {
    std::string name = "qrv-supervisor";
    std::string caller = std::to_string(::getpid());
    std::vector<char*> argv{name.data(), caller.data()};
    argv.reserve(arguments.size() + 3);
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const int image = supervisorImage();
    FileDescriptor input = movedToOrAbove(FileDescriptor(openRetrying("/dev/null", O_RDONLY | O_CLOEXEC)), kFirstFreeFd);
    FileDescriptor log(::fcntl(logFd, F_DUPFD_CLOEXEC, kFirstFreeFd));
    int pipeFds[2] = {-1, -1};
    if (input.get() < 0 || log.get() < 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) throwLaunchFailure();
    FileDescriptor reportRead = movedToOrAbove(FileDescriptor(pipeFds[0]), kFirstFreeFd);
    FileDescriptor reportWrite = movedToOrAbove(FileDescriptor(pipeFds[1]), kFirstFreeFd);
    if (reportRead.get() < 0 || reportWrite.get() < 0) throwLaunchFailure();

    const SpawnPlan plan({input.get(), log.get(), log.get(), reportWrite.get(), image});
    int error = plan.spawn(pid_, kImagePath, argv.data());
    if (error == ENOENT) error = spawnFromCopyOnDisk(plan, pid_, argv.data());  // no /proc
    reportWrite.close();
    if (error != 0) throwSupervisorFailure();  // running the image refused
    report_.reset(reportRead.release());
    // From here on the supervisor is signalled and waited for by its pidfd, which can never name
    // another process, also once the system has reaped it. Without one (an older kernel) its
    // number serves, which stays ours while it is unreaped.
    pidFd_.reset(::pidfd_open(pid_, 0));
    if (pidFd_.get() < 0 && errno == ESRCH) pid_ = -1;  // ended and reaped by the system already

    int started = -1;
    if (readReport(report_.get(), started) && started == kReportedStart) return;
    reap();
    if (started > 0) throwLaunchFailure();  // the program could not be started
    throwSupervisorFailure();
}

ProcessTree::~ProcessTree() {
    if (finished_) return;
    cancel();
    finish();
}

bool ProcessTree::waitForEnd(milliseconds budget) {
    const Clock::time_point deadline = Clock::now() + budget;
    while (!ended_) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
        pollfd pipe{report_.get(), POLLIN, 0};
        const int ready = ::poll(&pipe, 1, static_cast<int>(std::max<milliseconds::rep>(left.count(), 0)));
        if (ready > 0 || (ready < 0 && errno != EINTR)) {
            int code = -1;
            if (ready > 0 && readReport(report_.get(), code)) code_ = code;
            ended_ = true;  // the code, or the end of the pipe: the supervisor is gone
        } else if (Clock::now() >= deadline) {
            return false;
        }
    }
    return true;
}

void ProcessTree::cancel() { signal(SIGTERM); }

int ProcessTree::finish() {
    finished_ = true;
    if (!waitForEnd(kFinalWait)) {
        signal(SIGKILL);
        if (waitForEnd(kFinalWait)) reap();
        return 1;
    }
    const int status = reap();
    return code_ >= 0 ? code_ : status;
}

void ProcessTree::signal(int number) const {
    if (pidFd_.get() >= 0) {
        ::pidfd_send_signal(pidFd_.get(), number, nullptr, 0);
    } else if (pid_ > 0) {
        ::kill(pid_, number);
    }
}

// Reaps the supervisor, and turns its status into an exit code: 1 when none can be read (the
// system reaped it, as it does when this process ignores SIGCHLD).
int ProcessTree::reap() {
    if (pid_ <= 0) return 1;
    siginfo_t info{};
    int result;
    do {
        result = pidFd_.get() >= 0 ? ::waitid(kByPidFd, static_cast<id_t>(pidFd_.get()), &info, WEXITED)
                                   : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED);
    } while (result < 0 && errno == EINTR);
    pid_ = -1;
    if (result != 0 || info.si_pid == 0) return 1;
    if (info.si_code == CLD_EXITED) return info.si_status;
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return 128 + info.si_status;
    return 1;
}

}  // namespace qrv
