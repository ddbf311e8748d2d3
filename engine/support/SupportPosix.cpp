// POSIX form of the platform layer: data folders, resource search and child processes.
#include "engine/support/Support.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace qrv {

const std::string_view kDownloaderProgram = "yt-dlp";
const std::string_view kEncoderProgram = "ffmpeg";
const std::string_view kScriptRuntimeProgram = "deno";
const std::string_view kPythonRuntime = "python/bin/python3";
const std::string_view kDownloadSetupScript = "Orvimfetch.sh";
const std::string_view kProgramExtension = "";
const std::string_view kStemSetupScript = "Orvimbrook.sh";

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

fs::filesystem_error fileSystemError(const char* what, const fs::path& path, int error) {
    return fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

bool isNotFound(int error) { return error == ENOENT || error == ENOTDIR; }

// ---- Data folder ----

bool isAbsolute(const char* text) { return text != nullptr && text[0] == '/'; }

std::optional<fs::path> passwordDatabaseHome() {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    for (;;) {
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == EINTR) continue;
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        break;
    }
    if (found == nullptr || !isAbsolute(found->pw_dir)) return std::nullopt;
    return fs::path(found->pw_dir);
}

fs::path userDataHome() {
    // Relative values are ignored, as the base-directory convention asks.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); isAbsolute(xdg)) return fs::path(xdg);
    if (const char* home = std::getenv("HOME"); isAbsolute(home)) return fs::path(home) / ".local" / "share";
    if (auto home = passwordDatabaseHome()) return *home / ".local" / "share";
    throw std::runtime_error("Cannot locate Local AppData.");
}

bool isFolder(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates one folder, private to the user; an existing folder (also one another program made
// at the same moment) is left as it is.
void makeFolder(const fs::path& folder) {
    if (isFolder(folder)) return;
    if (::mkdir(folder.c_str(), 0700) == 0) return;
    const int error = errno;
    if (error == EEXIST && isFolder(folder)) return;
    throw fileSystemError("cannot create directory", folder, error);
}

void makeFolderWithParents(const fs::path& folder) {
    fs::path prefix;
    for (const fs::path& part : folder) {
        if (part.empty()) continue;  // trailing separator
        prefix /= part;
        makeFolder(prefix);
    }
}

// ---- Resource search ----

bool isSafeOwnerAndMode(const struct stat& info) {
    const bool trustedOwner = info.st_uid == ::geteuid() || info.st_uid == 0;
    return trustedOwner && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether nobody but this user or root can change what lies at the path. A link's own mode
// means nothing, so a link counts by its owner and by what it points at (if anything).
bool isTrusted(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (isNotFound(errno)) return false;
        throw fileSystemError("cannot access", path, errno);
    }
    if (!S_ISLNK(info.st_mode)) return isSafeOwnerAndMode(info);
    if (info.st_uid != ::geteuid() && info.st_uid != 0) return false;
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) {
        if (isNotFound(errno) || errno == ELOOP) return true;  // points nowhere: nothing to run
        throw fileSystemError("cannot access", path, errno);
    }
    return isSafeOwnerAndMode(target);
}

bool existsAsAnything(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return true;
    if (isNotFound(errno)) return false;
    throw fileSystemError("cannot access", path, errno);
}

bool holdsTrustedScript(const fs::path& folder) {
    const fs::path script = folder / kStemScript;
    return existsAsAnything(script) && isTrusted(folder) && isTrusted(script);
}

// ---- Child processes ----

// Owns one open file descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    ~FileDescriptor() { close(); }
    int get() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The log is made anew as a regular file. A link at its place is not followed and a device or
// pipe is refused, so a prepared path cannot send the child's output elsewhere.
FileDescriptor createLog(const fs::path& logPath) {
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    FileDescriptor log(openRetrying(logPath.c_str(), flags, 0666));
    struct stat info {};
    if (log.get() < 0 || ::fstat(log.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw std::runtime_error("Cannot create helper log.");
    const int status = ::fcntl(log.get(), F_GETFL);
    if (status < 0 || ::fcntl(log.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        throw std::runtime_error("Cannot create helper log.");
    if (log.get() > STDERR_FILENO) return log;
    // Keep the log clear of the three standard numbers it is about to be copied onto.
    FileDescriptor moved(::fcntl(log.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (moved.get() < 0) throw std::runtime_error("Cannot create helper log.");
    return moved;
}

[[noreturn]] void throwLaunchFailure() {
    throw std::runtime_error("Could not launch helper. Run the included setup script first.");
}

// Spawn settings: standard input from /dev/null (a child outside the terminal's foreground
// group that read the terminal would be stopped), output and errors to the log, nothing else
// inherited, its own process group, no blocked signals and default handling of the signals a
// host program commonly ignores.
class SpawnSettings {
public:
    explicit SpawnSettings(int logFd) {
        if (::posix_spawn_file_actions_init(&actions_) != 0) throwLaunchFailure();
        if (::posix_spawnattr_init(&attributes_) != 0) {
            ::posix_spawn_file_actions_destroy(&actions_);
            throwLaunchFailure();
        }
        sigset_t noSignals;
        sigemptyset(&noSignals);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGXFSZ);
        const bool ready =
            ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
            ::posix_spawn_file_actions_adddup2(&actions_, logFd, STDOUT_FILENO) == 0 &&
            ::posix_spawn_file_actions_adddup2(&actions_, logFd, STDERR_FILENO) == 0 &&
            ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0 &&
            ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                         POSIX_SPAWN_SETSIGDEF) == 0 &&
            ::posix_spawnattr_setpgroup(&attributes_, 0) == 0 &&
            ::posix_spawnattr_setsigmask(&attributes_, &noSignals) == 0 &&
            ::posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0;
        if (!ready) {
            destroy();
            throwLaunchFailure();
        }
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
    ~SpawnSettings() { destroy(); }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    void destroy() {
        if (!live_) return;
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
        live_ = false;
    }

    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
    bool live_ = true;
};

pid_t spawnChild(const std::vector<std::string>& arguments, int logFd) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const SpawnSettings settings(logFd);
    pid_t pid = -1;
    // glibc reports a failed exec here, after the child is gone.
    if (::posix_spawn(&pid, argv[0], settings.actions(), settings.attributes(), argv.data(), environ) != 0)
        throwLaunchFailure();
    return pid;
}

enum class ChildState { running, ended, unknown };

// Waits up to `budget` for the child to end, without reaping it: while it is an unreaped
// zombie its process-group number cannot be handed to anyone else, so the group can still be
// killed safely afterwards.
ChildState waitForEnd(pid_t pid, milliseconds budget) {
    constexpr milliseconds kSlice{5};
    const Clock::time_point deadline = Clock::now() + budget;
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            return ChildState::unknown;  // e.g. reaped elsewhere
        }
        if (info.si_pid == pid) return ChildState::ended;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return ChildState::running;
        std::this_thread::sleep_for(std::min<Clock::duration>(kSlice, deadline - now));
    }
}

void killGroup(pid_t pid) { ::killpg(pid, SIGKILL); }

// Reaps an ended child and turns its status into an exit code: 1 when none can be read.
int reap(pid_t pid) {
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result != pid) return 1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

// Ends the child's group, waits at most 5000 ms for the child and reaps it if it ended.
int finishChild(pid_t pid, ChildState state) {
    constexpr milliseconds kFinalWait{5000};
    if (state == ChildState::running) state = waitForEnd(pid, kFinalWait);
    killGroup(pid);  // whatever the child left behind in its group
    return state == ChildState::ended ? reap(pid) : 1;
}

// Kills and reaps the child if the wait is left by an exception (a throwing cancel predicate).
class ChildGuard {
public:
    explicit ChildGuard(pid_t pid) : pid_(pid) {}
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    ~ChildGuard() {
        if (pid_ < 0) return;
        killGroup(pid_);
        finishChild(pid_, ChildState::running);
    }
    void release() { pid_ = -1; }

private:
    pid_t pid_;
};

}  // namespace

fs::path dataDirectory() {
    const fs::path data = userDataHome() / kDataFolderName;
    for (std::string_view folder : {kCacheFolder, kExportsFolder, kToolsFolder})
        makeFolderWithParents(data / folder);
    return data;
}

fs::path programDirectory() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error || !program.is_absolute()) return {};
    return program.parent_path();
}

std::optional<fs::path> findResourceDirectory(const fs::path& programFolder) {
    if (programFolder.empty()) return std::nullopt;
    fs::path folder = fs::absolute(programFolder).lexically_normal();
    if (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
    for (int level = 0; level < 4; ++level) {
        for (const char* name : {"Resources", "tools"}) {
            const fs::path candidate = folder / name;
            if (holdsTrustedScript(candidate)) return candidate;
        }
        folder = folder.parent_path();  // the root's parent is the root itself
    }
    return std::nullopt;
}

int runProcess(const std::vector<std::string>& arguments, const fs::path& logPath, std::function<bool()> cancel,
               int timeLimitSeconds) {
    if (arguments.empty()) throw std::runtime_error("Empty external process request.");
    const Clock::time_point start = Clock::now();
    for (const std::string& argument : arguments)
        if (argument.empty() || !isStrictUtf8(argument)) throw std::runtime_error("Invalid path encoding.");

    FileDescriptor log = createLog(logPath);
    pid_t pid = -1;
    try {
        pid = spawnChild(arguments, log.get());
    } catch (...) {
        log.close();
        throw;
    }
    log.close();

    ChildGuard guard(pid);
    constexpr milliseconds kPoll{100};
    const std::chrono::seconds limit{timeLimitSeconds};
    bool killed = false;
    ChildState state = ChildState::running;
    for (;;) {
        state = waitForEnd(pid, kPoll);
        if (state != ChildState::running) break;
        if ((cancel && cancel()) || Clock::now() - start > limit) {
            killGroup(pid);
            killed = true;
            break;
        }
    }
    guard.release();
    const int code = finishChild(pid, state);
    return killed ? kKilledExitCode : code;
}

void createExclusiveFile(const fs::path& path) {
    FileDescriptor file(openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.get() < 0) throw std::runtime_error("Could not create audio output file.");
}

std::string readLogTail(const fs::path& logPath, std::uint64_t byteCount) {
    static const std::string kNoLog = "No process log available.";
    // Non-blocking, so a pipe at the log's place cannot hang the caller; only regular files count.
    FileDescriptor log(openRetrying(logPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat info {};
    if (log.get() < 0 || ::fstat(log.get(), &info) != 0 || !S_ISREG(info.st_mode)) return kNoLog;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t begin = byteCount >= size ? 0 : size - byteCount;
    std::string tail(static_cast<std::size_t>(size - begin), '\0');
    std::size_t got = 0;
    while (got < tail.size()) {
        const ssize_t n = ::pread(log.get(), tail.data() + got, tail.size() - got, static_cast<off_t>(begin + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // shortened meanwhile, or unreadable: keep what was read
        got += static_cast<std::size_t>(n);
    }
    tail.resize(got);
    return tail;
}

}  // namespace qrv
