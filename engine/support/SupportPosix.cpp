// POSIX form of the platform layer: data folders, resource search and child processes.
#include "engine/support/Support.h"

#include "engine/support/PrivateGroupsPosix.h"
#include "engine/support/ProcessTreePosix.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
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

// ---- Who may change a path ----

constexpr int kMaxLinksFollowed = 40;  // as many as the kernel follows in one lookup

bool ownedByUsOrRoot(const struct stat& info) { return info.st_uid == ::geteuid() || info.st_uid == 0; }

// A group that may write gives nobody else a way in when the owner is its only member.
bool othersMayWrite(const struct stat& info, PrivateGroups& groups) {
    if ((info.st_mode & S_IWOTH) != 0) return true;
    return (info.st_mode & S_IWGRP) != 0 && !groups.ownersAlone(info.st_uid, info.st_gid);
}

bool isSafeEntry(const struct stat& info, PrivateGroups& groups) {
    return ownedByUsOrRoot(info) && !othersMayWrite(info, groups);
}

// Others who may write a sticky folder can still not rename or remove what they do not own.
bool isSafeFolderOnTheWay(const struct stat& info, PrivateGroups& groups) {
    return ownedByUsOrRoot(info) && ((info.st_mode & S_ISVTX) != 0 || !othersMayWrite(info, groups));
}

// The names of `path` still to walk, the next one last.
void pushNames(std::vector<fs::path>& names, const fs::path& path) {
    const std::vector<fs::path> parts(path.begin(), path.end());
    for (auto part = parts.rbegin(); part != parts.rend(); ++part)
        if (!part->empty() && *part != "/") names.push_back(*part);
}

fs::path linkTarget(const fs::path& link) {
    std::error_code error;
    fs::path target = fs::read_symlink(link, error);
    if (error) throw fs::filesystem_error("cannot read link", link, error);
    return target;
}

bool existsAsAnything(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return true;
    if (isNotFound(errno)) return false;
    throw fileSystemError("cannot access", path, errno);
}

bool holdsTrustedScript(const fs::path& folder) {
    const fs::path script = folder / kStemScript;
    return existsAsAnything(script) && !entryOthersCanChange(folder) && !entryOthersCanChange(script);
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

// A descriptor moved clear of the three standard numbers (close-on-exec), so that copying the
// child's standard descriptors into place cannot overwrite it.
FileDescriptor clearOfStandardNumbers(FileDescriptor fd) {
    if (fd.get() < 0 || fd.get() > STDERR_FILENO) return fd;
    return FileDescriptor(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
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
    FileDescriptor moved = clearOfStandardNumbers(std::move(log));
    if (moved.get() < 0) throw std::runtime_error("Cannot create helper log.");
    return moved;
}

[[noreturn]] void throwLaunchFailure() {
    throw std::runtime_error("Could not launch helper. Run the included setup script first.");
}

// Blocks every signal in the calling thread for its lifetime, so that the forked supervisor
// starts with all of them blocked and no handler of this program can run in it.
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

// The errno the supervisor or the program sent when the start failed, or 0 once the pipe closed
// without a word (the program has been executed).
int startError(int errorsFd) {
    int error = 0;
    ssize_t n;
    do {
        n = ::read(errorsFd, &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof error) ? std::max(error, 1) : 0;
}

// Reaps an ended supervisor and turns its status into an exit code: 1 when none can be read.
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

// Starts the supervisor of the program (see ProcessTreePosix.h) and returns its process id once
// the program runs. Standard input is /dev/null (a child outside the terminal's foreground group
// that read the terminal would be stopped), output and errors go to the log, nothing else is
// inherited; the program gets its own process group, no blocked signals and default handling of
// every signal, and it dies with the supervisor, which dies with the caller. This process itself
// waits only for its own supervisor and never takes in orphans, so the children other parts of
// the program wait for (GLib's, say) and their orphans are left alone.
pid_t startProcessTree(const std::vector<std::string>& arguments, int logFd) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    FileDescriptor input = clearOfStandardNumbers(FileDescriptor(openRetrying("/dev/null", O_RDONLY | O_CLOEXEC)));
    int pipeFds[2] = {-1, -1};
    if (input.get() < 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) throwLaunchFailure();
    FileDescriptor errorsRead = clearOfStandardNumbers(FileDescriptor(pipeFds[0]));
    FileDescriptor errorsWrite = clearOfStandardNumbers(FileDescriptor(pipeFds[1]));
    if (errorsRead.get() < 0 || errorsWrite.get() < 0) throwLaunchFailure();

    ProcessTreeStart start;
    start.program = argv[0];
    start.arguments = argv.data();
    start.environment = environ;
    start.inputFd = input.get();
    start.logFd = logFd;
    start.errorFd = errorsWrite.get();
    start.caller = ::getpid();
    pid_t pid = -1;
    {
        const AllSignalsBlocked blocked;
        pid = ::fork();
        if (pid == 0) superviseProcessTree(start);
    }
    errorsWrite.close();
    if (pid < 0) throwLaunchFailure();
    if (startError(errorsRead.get()) != 0) {
        reap(pid);
        throwLaunchFailure();
    }
    return pid;
}

enum class ChildState { running, ended, unknown };

// Waits up to `budget` for the supervisor to end, without reaping it.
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

// The supervisor then kills and reaps everything below it and ends.
void cancelTree(pid_t supervisor) { ::kill(supervisor, SIGTERM); }

// Waits at most 5000 ms for the supervisor and reaps it; one that has not ended by then is
// killed (the program dies with it).
int finishTree(pid_t pid, ChildState state) {
    constexpr milliseconds kFinalWait{5000};
    if (state == ChildState::running) state = waitForEnd(pid, kFinalWait);
    if (state == ChildState::running) {
        ::kill(pid, SIGKILL);
        if (waitForEnd(pid, kFinalWait) == ChildState::ended) reap(pid);
        return 1;
    }
    return state == ChildState::ended ? reap(pid) : 1;
}

// Ends the process tree if the wait is left by an exception (a throwing cancel predicate).
class ChildGuard {
public:
    explicit ChildGuard(pid_t pid) : pid_(pid) {}
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    ~ChildGuard() {
        if (pid_ < 0) return;
        cancelTree(pid_);
        finishTree(pid_, ChildState::running);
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

namespace {

// One check of entryOthersCanChange, with the groups met so far.
std::optional<fs::path> firstEntryOthersCanChange(const fs::path& path, PrivateGroups& groups) {
    // Walked name by name from the root, as the kernel looks a path up, so `walked` never holds
    // a link and ".." after a link leads to the parent of what the link points at.
    std::vector<fs::path> names;
    pushNames(names, fs::absolute(path));
    fs::path walked = "/";
    struct stat info {};
    if (::lstat("/", &info) != 0) throw fileSystemError("cannot access", walked, errno);
    if (!(names.empty() ? isSafeEntry(info, groups) : isSafeFolderOnTheWay(info, groups))) return walked;
    int linksFollowed = 0;
    bool endChecked = names.empty();  // whether `walked`, as the path's end, had the strict check
    while (!names.empty()) {
        const fs::path name = names.back();
        names.pop_back();
        endChecked = false;
        if (name == ".") continue;
        if (name == "..") {
            walked = walked.parent_path();  // the root's parent is the root
            continue;
        }
        const fs::path next = walked / name;
        if (::lstat(next.c_str(), &info) != 0) {
            if (isNotFound(errno)) return std::nullopt;  // nothing there to run or to swap
            throw fileSystemError("cannot access", next, errno);
        }
        if (S_ISLNK(info.st_mode)) {
            // A link's own mode means nothing; who may replace it is settled by its folder.
            if (!ownedByUsOrRoot(info)) return next;
            if (++linksFollowed > kMaxLinksFollowed) return std::nullopt;  // a loop leads nowhere
            const fs::path target = linkTarget(next);
            if (target.is_absolute()) walked = "/";
            pushNames(names, target);
            continue;
        }
        const bool last = names.empty();
        if (!(last ? isSafeEntry(info, groups) : isSafeFolderOnTheWay(info, groups))) return next;
        if (!last && !S_ISDIR(info.st_mode)) return std::nullopt;  // not a folder: the path leads nowhere
        walked = next;
        endChecked = last;
    }
    // A path that ends in "." or ".." names a folder passed on the way.
    if (!endChecked) {
        if (::lstat(walked.c_str(), &info) != 0) throw fileSystemError("cannot access", walked, errno);
        if (!isSafeEntry(info, groups)) return walked;
    }
    return std::nullopt;
}

// The names in `folder`, in byte order.
std::vector<fs::path> namesIn(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// What lies in `folder` at any depth, whose own way down has been checked already.
std::optional<fs::path> entryBelowOthersCanChange(const fs::path& folder, PrivateGroups& groups) {
    for (const fs::path& name : namesIn(folder)) {
        const fs::path entry = folder / name;
        struct stat info {};
        if (::lstat(entry.c_str(), &info) != 0) {
            if (isNotFound(errno)) continue;  // gone meanwhile
            throw fileSystemError("cannot access", entry, errno);
        }
        if (S_ISLNK(info.st_mode)) {
            if (auto named = firstEntryOthersCanChange(entry, groups)) return named;
            continue;  // what a link leads to is checked, not walked
        }
        if (!isSafeEntry(info, groups)) return entry;
        if (S_ISDIR(info.st_mode))
            if (auto named = entryBelowOthersCanChange(entry, groups)) return named;
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> entryOthersCanChange(const fs::path& path) {
    PrivateGroups groups;
    return firstEntryOthersCanChange(path, groups);
}

std::optional<fs::path> entryInTreeOthersCanChange(const fs::path& root) {
    PrivateGroups groups;
    if (auto named = firstEntryOthersCanChange(root, groups)) return named;
    if (!isFolder(root)) return std::nullopt;
    return entryBelowOthersCanChange(root, groups);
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
        pid = startProcessTree(arguments, log.get());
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
            cancelTree(pid);
            killed = true;
            break;
        }
    }
    guard.release();
    const int code = finishTree(pid, state);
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
