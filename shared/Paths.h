// UTF-8 text and file-system paths, shared by every layer.
#pragma once

#include <cstddef>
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

// The longest file name, in bytes of UTF-8, that every file system we write to takes: Linux's
// limit, and never more than the 255 UTF-16 units of Windows' (nor than what a Windows program
// may create on a share or under Wine, which keep names as UTF-8 on a Linux file system).
inline constexpr std::size_t kMaxFileNameBytes = 255;

// `prefix`, as much of the start of `name` as fits, and `suffix`, as one file name of at most
// kMaxFileNameBytes, `name` cut between characters. So a temporary name made from the name of
// the file it stands for fits whatever that name is, and stays unique by its suffix.
std::filesystem::path fittedFileName(const std::filesystem::path& prefix, const std::filesystem::path& name,
                                     const std::filesystem::path& suffix);

#ifdef _WIN32
// Strict UTF-8 to UTF-16 for the system's wide-character calls: text that is not strict UTF-8
// (see above), or that is empty, gives an empty result.
std::wstring wideFromUtf8(const std::string& text);
// The reverse, as strict: text with an unpaired surrogate, or empty text, gives an empty result.
std::string utf8FromWide(const std::wstring& text);
#endif

}  // namespace qrv
