// Windows text conversion, through the system's code-page functions.
#include "shared/Paths.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace qrv {

std::wstring wideFromUtf8(const std::string& text) {
    // The system call treats a zero length as an error, so empty text returns early.
    if (text.empty() || !isStrictUtf8(text)) return {};
    // With no output buffer the call only measures: it returns the number of UTF-16 units, without
    // a terminator because the length is given explicitly.
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0);
    if (size <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(),
                          size);
    return wide;
}

}  // namespace qrv
