// Reading a score file on Windows, once, by its UTF-16 path.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "render/ScoreFile.h"
#include "shared/WindowsHandle.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void refuse(std::string_view message) { throw std::runtime_error(std::string(message)); }

bool isNotFound(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Collects up to limit bytes, since one ReadFile may return fewer than asked. Zero bytes mean the
// end of the file; a read error also ends the loop, and what came before it is kept.
std::string readUpTo(HANDLE file, std::size_t limit) {
    std::string text(limit, '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        DWORD got = 0;
        if (!::ReadFile(file, text.data() + filled, static_cast<DWORD>(limit - filled), &got, nullptr) || got == 0)
            break;
        filled += got;
    }
    text.resize(filled);
    return text;
}

}  // namespace

std::string readScoreText(const fs::path& scorePath) {
    // Sharing for reading and writing lets the score open while another program, such as an
    // editor, has it open for writing.
    const WindowsHandle file(::CreateFileW(scorePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        // Taken before the message is built, as later system calls may overwrite it. A file this
        // user may not read also counts as access denied and gets the size sentence.
        const DWORD error = ::GetLastError();
        if (isNotFound(error) || error == ERROR_ACCESS_DENIED) refuse(kScoreSizeMessage);  // folders land here too
        throw std::runtime_error("Could not read the score " + scorePath.string() + ": " +
                                 std::system_category().message(static_cast<int>(error)) + ".");
    }
    LARGE_INTEGER size{};
    // Pipes and consoles are refused before their size is asked for. A file of 16384 bytes passes,
    // one of 16385 does not.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK || !::GetFileSizeEx(file.get(), &size) ||
        static_cast<unsigned long long>(size.QuadPart) > kMaxScoreBytes)
        refuse(kScoreSizeMessage);
    // One byte more than allowed tells a file that grew since the size was taken.
    std::string text = readUpTo(file.get(), kMaxScoreBytes + 1);
    if (text.size() > kMaxScoreBytes) refuse(kScoreSizeMessage);
    return text;
}

}  // namespace qrv
