// Opening an audio file for reading on Windows, by its UTF-16 path, as a C runtime descriptor the
// decoding libraries read through.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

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

bool InputFile::readAt(std::uint64_t offset, unsigned char* out, std::size_t size) const {
    if (fd_ < 0) return false;
    // Windows has no positioned read on a descriptor: seek, then read.
    if (::_lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) < 0) return false;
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
