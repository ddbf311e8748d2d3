// Writing a file in place of another on Windows: a new temporary file beside the target, flushed
// and moved over it, all by UTF-16 paths.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "shared/OutputFiles.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;

// Process id, tick count and a counter shared by all threads keep names apart. Only a name already
// taken is tried again, up to 100 times; other errors return -1 at once. On failure, created still
// holds the last name tried.
int createTemporary(const fs::path& folder, fs::path& created) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = L".qrv-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(counter.fetch_add(1)) +
                                  L".tmp";
        created = folder / name;
        // Binary mode keeps line feeds from being expanded, which would corrupt audio data.
        const int fd = ::_wopen(created.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                                _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

ReplacingFile::ReplacingFile(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    const bool exists = !error && status.type() != fs::file_type::not_found;
    if (exists && status.type() != fs::file_type::regular) return;  // folders and devices are not replaced
    // A read-only file is not replaced either, just as it could not be written in place.
    if (exists && (status.permissions() & fs::perms::owner_write) == fs::perms::none) return;
    target_ = path;
    // The temporary goes beside the target so that commit() can move it within one volume.
    fs::path folder = target_.parent_path();
    if (folder.empty()) folder = ".";
    fd_ = createTemporary(folder, temporary_);
    // The name may belong to someone else's file, which discard() would otherwise delete.
    if (fd_ < 0) temporary_.clear();
}

ReplacingFile::~ReplacingFile() { discard(); }

// A false result may leave part of the data in the temporary. commit() does not remember this, so
// the caller must then drop the object instead of committing.
bool ReplacingFile::write(const void* data, std::size_t size) {
    if (fd_ < 0) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        // _write returns its count as an int, so larger data goes out in pieces of at most 1 GiB.
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size - done, 1u << 30));
        const int written = ::_write(fd_, bytes + done, chunk);
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool ReplacingFile::commit() {
    if (fd_ < 0) return false;
    bool finished = ::_commit(fd_) == 0;
    // The close stands first so that it also runs after a failed flush. It must precede the move,
    // since Windows does not rename a file held open this way.
    finished = ::_close(fd_) == 0 && finished;
    fd_ = -1;
    finished = finished && ::MoveFileExW(temporary_.c_str(), target_.c_str(),
                                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (finished) temporary_.clear();
    discard();
    return finished;
}

// Serves failed commits and the destructor alike; resetting both members makes a second call
// harmless.
void ReplacingFile::discard() {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::_wunlink(temporary_.c_str());
    temporary_.clear();
}

}  // namespace qrv
