// POSIX form of the platform layer: data folders, resource search and child processes.
#include "engine/support/Support.h"

#include "engine/support/ChildCalls.h"
#include "engine/support/PrivateGroupsPosix.h"
#include "engine/support/ProcessTreePosix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <stdexcept>
#include <system_error>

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
    return log;
}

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

    const RunningChildCall running;
    FileDescriptor log = createLog(logPath);
    ProcessTree tree(arguments, log.get());
    log.close();

    constexpr milliseconds kPoll{100};
    const std::chrono::seconds limit{timeLimitSeconds};
    bool killed = false;
    while (!tree.waitForEnd(kPoll)) {
        if ((cancel && cancel()) || childProcessesEnding() || Clock::now() - start > limit) {
            tree.cancel();
            killed = true;
            break;
        }
    }
    const int code = tree.finish();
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
