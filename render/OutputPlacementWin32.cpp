// Putting the finished take in place on Windows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <system_error>

#include "render/OutputPlacement.h"
#include "shared/Paths.h"

namespace qrv {

namespace fs = std::filesystem;

void moveWithoutReplacing(const fs::path& finished, const fs::path& target) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when anything has the target's name.
    if (::MoveFileExW(finished.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS || error == ERROR_ACCESS_DENIED) {
        std::error_code ignored;
        if (fs::exists(fs::symlink_status(target, ignored))) throw std::runtime_error(kNewOutputMessage);
    }
    throw std::runtime_error("Could not move the take to " + target.string() + ": " +
                             std::system_category().message(static_cast<int>(error)) + ".");
}

StagingFolder::~StagingFolder() {
    if (folder_.empty()) return;
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

fs::path StagingFolder::stage(const fs::path& outputPath) {
    static std::atomic<unsigned> counter{0};
    const fs::path name = outputPath.filename();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring suffix = L".render-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                    std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(counter.fetch_add(1));
        const fs::path folder = outputPath.parent_path() / fittedFileName(L".", name, suffix);
        if (::CreateDirectoryW(folder.c_str(), nullptr)) {
            folder_ = folder;
            return folder_ / name;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("Could not create audio output file.");
}

}  // namespace qrv
