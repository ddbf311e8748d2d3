// Opening an audio file for reading on Windows, by its UTF-16 path, as a C runtime descriptor the
// decoding libraries read through.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>

#include "audio/AudioFileParts.h"

namespace qrv::audiofile {

InputFile::InputFile(const std::filesystem::path& path) {
    const int fd = ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return;
    struct _stat64 info {};
    if (::_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
        ::_close(fd);
        return;
    }
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(info.st_size);
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::_close(fd_);
}

namespace {

// Puts the descriptor's position back on every way out, so a read here leaves the decoders,
// which read from the current position, where they were.
class PositionKeeper {
public:
    explicit PositionKeeper(int fd) : fd_(fd), position_(::_telli64(fd)) {}
    ~PositionKeeper() {
        if (position_ >= 0) ::_lseeki64(fd_, position_, SEEK_SET);
    }
    PositionKeeper(const PositionKeeper&) = delete;
    PositionKeeper& operator=(const PositionKeeper&) = delete;
    bool valid() const { return position_ >= 0; }

private:
    int fd_;
    __int64 position_;
};

}  // namespace

bool InputFile::readAt(std::uint64_t offset, unsigned char* out, std::size_t size) const {
    if (fd_ < 0) return false;
    // Windows has no positioned read on a descriptor: seek, read, and seek back.
    const PositionKeeper keeper(fd_);
    if (!keeper.valid() || ::_lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) < 0) return false;
    std::size_t done = 0;
    while (done < size) {
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size - done, 1u << 30));
        const int n = ::_read(fd_, out + done, chunk);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace qrv::audiofile
