// Operating-system services of the engine, behind one small platform layer.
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

}  // namespace qrv
