// Putting the finished take in place on Windows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/ExternalJobs.h"
#include "render/OutputPlacement.h"
#include "shared/Paths.h"

namespace qrv {

namespace fs = std::filesystem;

namespace {

// Without the extended-length prefix a folder may be made at a path of fewer than MAX_PATH - 12
// units (room for an 8.3 name inside) and a file at one of fewer than MAX_PATH, the end included;
// the program is not marked for longer paths. A path in the prefixed form reaches the system as
// it stands, full and unparsed, and only the limit of 32,767 units binds it.
constexpr std::size_t kFolderPathLimit = MAX_PATH - 12;
constexpr std::size_t kFilePathLimit = MAX_PATH;
constexpr std::size_t kExtendedPathLimit = 32767;
constexpr std::wstring_view kExtendedPrefix = L"\\\\?\\";
constexpr std::wstring_view kExtendedSharePrefix = L"\\\\?\\UNC\\";

// The limits bind the full path the system makes of a relative one. One it cannot make is left
// as it stands, for the call that uses it to fail with the system's reason.
fs::path fullPath(const fs::path& path) {
    std::error_code error;
    fs::path full = fs::absolute(path, error);
    return error ? path : full;
}

fs::path extendedForm(const fs::path& path) {
    const fs::path full = fullPath(path);
    const std::wstring& text = full.native();
    if (text.starts_with(kExtendedPrefix)) return full;
    if (text.starts_with(L"\\\\")) return fs::path(std::wstring(kExtendedSharePrefix) + text.substr(2));
    return fs::path(std::wstring(kExtendedPrefix) + text);
}

// A folder, and the take and the export's temporary files inside it, within the classic limits.
bool withinClassicLimits(const fs::path& folder, const fs::path& name) {
    const fs::path full = fullPath(folder);
    const fs::path staged = full / name;
    return full.native().size() < kFolderPathLimit && staged.native().size() < kFilePathLimit &&
           longestTemporaryBeside(staged).native().size() < kFilePathLimit;
}

// A folder made beside the output: as it stands where the classic limits allow that, else in the
// extended form, so that a long output name is staged as well as a short one.
fs::path systemFormOfFolder(const fs::path& folder, const fs::path& name) {
    return withinClassicLimits(folder, name) ? folder : extendedForm(folder);
}

// The output path as the move reaches it.
fs::path systemFormOfFile(const fs::path& file) {
    return fullPath(file).native().size() < kFilePathLimit ? file : extendedForm(file);
}

std::wstring stagingSuffix(DWORD process, ULONGLONG tick, unsigned count) {
    return L".render-" + std::to_wstring(process) + L"-" + std::to_wstring(tick) + L"-" + std::to_wstring(count);
}

fs::path stagingFolderFor(const fs::path& outputPath, const std::wstring& suffix) {
    return outputPath.parent_path() / fittedFileName(L".", outputPath.filename(), suffix);
}

}  // namespace

void moveWithoutReplacing(const fs::path& finished, const fs::path& target) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when anything has the target's name.
    if (::MoveFileExW(finished.c_str(), systemFormOfFile(target).c_str(), MOVEFILE_WRITE_THROUGH)) return;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS || error == ERROR_ACCESS_DENIED) {
        std::error_code ignored;
        if (fs::exists(fs::symlink_status(systemFormOfFile(target), ignored))) throw std::runtime_error(kNewOutputMessage);
    }
    throw std::runtime_error("Could not move the take to " + target.string() + ": " +
                             std::system_category().message(static_cast<int>(error)) + ".");
}

void requireStagingRoom(const fs::path& outputPath) {
    const std::wstring longestSuffix = stagingSuffix(std::numeric_limits<DWORD>::max(),
                                                     std::numeric_limits<ULONGLONG>::max(),
                                                     std::numeric_limits<unsigned>::max());
    const fs::path folder = extendedForm(stagingFolderFor(outputPath, longestSuffix));
    const fs::path staged = folder / outputPath.filename();
    if (longestTemporaryBeside(staged).native().size() >= kExtendedPathLimit || staged.native().size() >= kExtendedPathLimit)
        throw std::runtime_error(kOutputPathTooLongMessage);
}

StagingFolder::~StagingFolder() {
    // Empty when stage was never called or failed, so nothing is removed.
    if (folder_.empty()) return;
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

fs::path StagingFolder::stage(const fs::path& outputPath) {
    static std::atomic<unsigned> counter{0};
    const fs::path name = outputPath.filename();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path plain =
            stagingFolderFor(outputPath, stagingSuffix(::GetCurrentProcessId(), ::GetTickCount64(), counter.fetch_add(1)));
        const fs::path folder = systemFormOfFolder(plain, name);
        if (::CreateDirectoryW(folder.c_str(), nullptr)) {
            folder_ = folder;
            return folder_ / name;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("Could not create audio output file.");
}

}  // namespace qrv
