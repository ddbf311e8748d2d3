// UTF-8 text and file-system paths, shared by every layer.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qrv {

// True when the text is well-formed UTF-8: no invalid, overlong, surrogate or truncated
// sequence and no embedded NUL.
bool isStrictUtf8(std::string_view text);

// Turns a UTF-8 path into the platform's file-system path. Text that is not strict UTF-8
// is refused before any file is touched.
std::filesystem::path fileSystemPath(const std::string& utf8Path);

// The reverse: a file-system path as UTF-8 text for the engine's interfaces and a child's
// argument list. A name that is not valid text raises "The file path is not valid UTF-8 text.".
std::string pathToUtf8(const std::filesystem::path& path);

#ifdef _WIN32
// Strict UTF-8 to UTF-16 for the system's wide-character calls: text that is not strict UTF-8
// (see above), or that is empty, gives an empty result.
std::wstring wideFromUtf8(const std::string& text);
#endif

}  // namespace qrv
