/*
 * Checks UTF-8 by hand, converts it to and from file-system paths, and composes file names that
 * keep within a byte limit. Both conversions pass their text through the same strict check and
 * raise the same error, so a path that converts one way also converts back. Nothing here touches
 * the disk or keeps state between calls.
 */
#include "shared/Paths.h"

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
        // Checked before the continuation bytes are read, so a sequence cut off at the end of the
        // text never reads past it.
        if (end - p < length) return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0u) != 0x80u) return false;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            codePoint = (codePoint << 6) | (p[i] & 0x3Fu);
        }
        // The lead and continuation tests alone let E0 80 80, an overlong zero, and the surrogates
        // through.
        if (length == 3 && (codePoint < 0x800 || (codePoint >= 0xD800 && codePoint <= 0xDFFF))) return false;
        if (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF)) return false;
        p += length;
    }
    return true;
}

std::filesystem::path fittedFileName(const std::filesystem::path& prefix, const std::filesystem::path& name,
                                     const std::filesystem::path& suffix) {
    const std::u8string head = prefix.u8string();
    const std::u8string tail = suffix.u8string();
    std::u8string kept = name.u8string();
    const std::size_t fixed = head.size() + tail.size();
    // The sizes are unsigned: without the comparison, a long prefix and suffix would wrap round to
    // a huge room.
    const std::size_t room = kMaxFileNameBytes > fixed ? kMaxFileNameBytes - fixed : 0;
    if (kept.size() > room) {
        // kept[cut] is the first byte dropped; while it is a continuation byte the cut moves back.
        // With room 4, "abc" plus a two-byte letter keeps "abc".
        std::size_t cut = room;
        while (cut > 0 && (kept[cut] & 0xC0u) == 0x80u) --cut;  // not inside a character
        kept.resize(cut);
    }
    return std::filesystem::path(head + kept + tail);
}

std::filesystem::path fileSystemPath(const std::string& utf8Path) {
    if (!isStrictUtf8(utf8Path)) throw std::runtime_error("The file path is not valid UTF-8 text.");
    // A char8_t string is read as UTF-8 on every platform; plain chars would be taken in the
    // native encoding, which on Windows may be another code page.
    return std::filesystem::path(std::u8string(utf8Path.begin(), utf8Path.end()));
}

std::string pathToUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    std::string utf8(text.begin(), text.end());
    if (!isStrictUtf8(utf8)) throw std::runtime_error("The file path is not valid UTF-8 text.");
    return utf8;
}

}  // namespace qrv
