#include "engine/Support.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <limits>
#include <stdexcept>

namespace qrv {

bool isStrictUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead == 0) return false;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        unsigned int codePoint = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07u;
        } else {
            return false;  // stray continuation byte, overlong two-byte lead, or beyond U+10FFFF
        }
        if (end - p < length) return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0u) != 0x80u) return false;
            codePoint = (codePoint << 6) | (p[i] & 0x3Fu);
        }
        if (length == 3 && (codePoint < 0x800 || (codePoint >= 0xD800 && codePoint <= 0xDFFF))) return false;
        if (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF)) return false;
        p += length;
    }
    return true;
}

std::filesystem::path fileSystemPath(const std::string& utf8Path) {
    if (!isStrictUtf8(utf8Path)) throw std::runtime_error("The file path is not valid UTF-8 text.");
    return std::filesystem::path(std::u8string(utf8Path.begin(), utf8Path.end()));
}

std::string pathToUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    std::string utf8(text.begin(), text.end());
    if (!isStrictUtf8(utf8)) throw std::runtime_error("The file path is not valid UTF-8 text.");
    return utf8;
}

std::filesystem::path resourceDirectory() {
    if (auto found = findResourceDirectory(programDirectory())) return *found;
    return dataDirectory() / kToolsFolder;
}

std::string formatClockStamp(std::int64_t nanoseconds) {
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, nanoseconds);
    return std::string(text, result.ptr);
}

std::string clockStamp() {
    // Names made in Cache must never repeat, even if two jobs start within one clock tick or
    // the clock is set back while the program runs.
    static std::atomic<std::int64_t> last{std::numeric_limits<std::int64_t>::min()};
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    std::int64_t previous = last.load();
    std::int64_t stamp = now;
    do {
        stamp = now > previous ? now : previous + 1;
    } while (!last.compare_exchange_weak(previous, stamp));
    return formatClockStamp(stamp);
}

}  // namespace qrv
