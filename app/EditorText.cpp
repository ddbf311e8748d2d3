/*
 * Checks text byte by byte as UTF-8 on its way to the window system, and formats numbers for the
 * edit fields. The sequence check drives the copying loop, which takes over whole characters and
 * substitutes a mark where the check fails.
 */
#include "app/EditorText.h"

#include <cstdio>

namespace qrv {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `text`, 0 when it is malformed.
std::size_t sequenceLength(std::string_view text) {
    // Plain char may be signed, and a byte such as 0xE2 would then compare as negative in the
    // range checks below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string wide(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = sequenceLength(text);
        if (length == 0) {
            out += kReplacement;
            // Only one byte is dropped, so the scan resumes at the very next one: E2 82 41 gives
            // two replacement characters and then keeps the "A".
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

std::string utf8(std::string_view text) { return std::string(text); }

std::string fixed(double value) {
    char buffer[64];
    const int length = std::snprintf(buffer, sizeof buffer, "%.1f", value);
    if (length < 0) return {};
    // snprintf returns the length the full text would have had. 1e300 needs 303 characters, so the
    // result is cut to the 63 that fit.
    return std::string(buffer, static_cast<std::size_t>(length) < sizeof buffer ? length : sizeof buffer - 1);
}

}  // namespace qrv
