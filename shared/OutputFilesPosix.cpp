#include "shared/OutputFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <system_error>

namespace qrv {
namespace {

namespace fs = std::filesystem;

// As many links as the kernel itself follows before it gives up.
constexpr int kMaxLinkHops = 40;

// The path a write really lands on: links are followed one by one, so a link whose target is
// missing still leads to the file it names. Nothing for a chain that does not end.
std::optional<fs::path> followLinks(fs::path path) {
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
        const fs::path next = fs::read_symlink(path, error);
        if (error) return std::nullopt;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return std::nullopt;
}

// A new, exclusively created file in `folder`; -1 when none can be made.
int createTemporary(const fs::path& folder, fs::path& created) {
    static std::atomic<unsigned> counter{0};
    const auto clock = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = ".qrv-" + std::to_string(::getpid()) + "-" + std::to_string(clock) + "-" +
                                 std::to_string(counter.fetch_add(1)) + ".tmp";
        created = folder / name;
        const int fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Opens an existing FIFO or device for writing without waiting for a reader, then makes later
// writes wait as usual so a slow reader is not mistaken for a failure.
int openExisting(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Keeps a write into a pipe whose reader has gone from raising SIGPIPE: the signal is blocked
// on this thread for the write, and one it raised is taken before the old mask returns.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigemptyset(&pipeSignal_);
        sigaddset(&pipeSignal_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeSignal_, &previous_);
    }
    ~SigpipeGuard() {
        if (brokenPipe_ && !alreadyPending_) {
            const timespec none{0, 0};
            while (sigtimedwait(&pipeSignal_, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

    void noteBrokenPipe() { brokenPipe_ = true; }

private:
    sigset_t pipeSignal_{};
    sigset_t previous_{};
    bool alreadyPending_ = false;
    bool brokenPipe_ = false;
};

}  // namespace

ReplacingFile::ReplacingFile(const fs::path& path) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        // Opened by the path as given, so the kernel resolves what only it can, such as
        // /dev/stdout leading to a pipe.
        if (!S_ISDIR(existing.st_mode) && ::access(path.c_str(), W_OK) == 0) fd_ = openExisting(path);
        return;
    }
    const std::optional<fs::path> target = followLinks(path);
    if (!target) return;
    target_ = *target;

    const bool exists = ::stat(target_.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) return;  // changed under us
    // What could not be opened for writing in place is not replaced either.
    if (exists && ::access(target_.c_str(), W_OK) != 0) return;

    fs::path folder = target_.parent_path();
    if (folder.empty()) folder = ".";
    fd_ = createTemporary(folder, temporary_);
    if (fd_ < 0) {
        temporary_.clear();
        return;
    }
    if (exists) ::fchmod(fd_, existing.st_mode & 07777);
}

ReplacingFile::~ReplacingFile() { discard(); }

bool ReplacingFile::write(const void* data, std::size_t size) {
    if (fd_ < 0) return false;
    SigpipeGuard guard;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(fd_, bytes + done, size - done);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EPIPE) guard.noteBrokenPipe();
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool ReplacingFile::commit() {
    if (fd_ < 0) return false;
    const bool direct = temporary_.empty();
    // A pipe or terminal cannot be synced, and needs not be.
    bool finished = direct || ::fsync(fd_) == 0;
    finished = ::close(fd_) == 0 && finished;
    fd_ = -1;
    if (!direct) {
        finished = finished && ::rename(temporary_.c_str(), target_.c_str()) == 0;
        if (finished) temporary_.clear();
    }
    discard();
    return finished;
}

void ReplacingFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

}  // namespace qrv
