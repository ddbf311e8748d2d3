// File descriptors of the POSIX platform layer, owned and opened.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qrv {

// Owns one open file descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    ~FileDescriptor() { close(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd) {
        close();
        fd_ = fd;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

inline int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A descriptor moved to `lowest` or above (close-on-exec), so that copying a child's descriptors
// into the numbers below cannot overwrite it; invalid when that fails.
inline FileDescriptor movedToOrAbove(FileDescriptor fd, int lowest) {
    if (fd.get() < 0 || fd.get() >= lowest) return fd;
    return FileDescriptor(::fcntl(fd.get(), F_DUPFD_CLOEXEC, lowest));
}

}  // namespace qrv
