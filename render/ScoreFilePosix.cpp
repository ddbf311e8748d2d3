// Reading a score file on POSIX systems: once, without blocking on a FIFO or device.
#include "render/ScoreFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qrv {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void refuse(std::string_view message) { throw std::runtime_error(std::string(message)); }

std::string systemMessage(int error) { return std::system_category().message(error); }

bool isNotFound(int error) { return error == ENOENT || error == ENOTDIR; }

// ---- The file -----------------------------------------------------------------------------------

// Closes the descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool isSmallRegularFile(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_size >= 0 && static_cast<std::size_t>(info.st_size) <= kMaxScoreBytes;
}

// Why the score could not be opened, judged by its name alone: nothing there, the wrong kind of
// file, or an error of the file system. An openable-looking file that refused to open reads as
// empty, so its header is then reported missing.
std::string explainOpenFailure(const fs::path& scorePath, int openError) {
    if (isNotFound(openError)) refuse(kScoreSizeMessage);
    struct stat info {};
    if (::stat(scorePath.c_str(), &info) != 0) {
        const int error = errno;
        if (isNotFound(error)) refuse(kScoreSizeMessage);
        throw std::runtime_error("Could not read the score " + scorePath.string() + ": " + systemMessage(error) + ".");
    }
    if (!isSmallRegularFile(info)) refuse(kScoreSizeMessage);
    return {};
}

// Reads up to `limit` bytes; a read error ends the text where it happened.
std::string readUpTo(int fd, std::size_t limit) {
    std::string text(limit, '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        const ssize_t got = ::read(fd, text.data() + filled, limit - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    return text;
}

}  // namespace

std::string readScoreText(const fs::path& scorePath) {
    const Descriptor file(::open(scorePath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) return explainOpenFailure(scorePath, errno);

    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return {};
    if (!isSmallRegularFile(info)) refuse(kScoreSizeMessage);

    // One byte more than allowed tells a file that grew since fstat.
    std::string text = readUpTo(file.get(), kMaxScoreBytes + 1);
    if (text.size() > kMaxScoreBytes) refuse(kScoreSizeMessage);
    return text;
}

}  // namespace qrv
