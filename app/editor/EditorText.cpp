/*
 * Turns engine texts into well-formed UTF-8 for display, and converts numbers to and from text
 * independently of the process locale. For display, wide walks the text and asks sequenceLength at
 * each position whether to copy a whole sequence or replace a single byte. The parsing and
 * trimming functions narrow a view from both ends without copying. What trimLink returns therefore
 * points into the caller's text and is valid only as long as that is.
 */
#include "app/editor/EditorText.h"

#include <charconv>
#include <cmath>

namespace qrv {

namespace {

// Three bytes take the place of one, so a text with malformed bytes can outgrow what wide
// reserves; the string then simply grows.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `text`, 0 when it is malformed.
std::size_t sequenceLength(std::string_view text) {
    // The cast matters where char is signed: 0xC2 would compare as a negative number. Byte 0 is
    // read unchecked, so the text must not be empty, which the loop in wide ensures.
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
    // Must precede the reads below, which would otherwise run past the end of a sequence cut
    // short.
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
            // Only one byte is dropped, so a valid character right after a bad byte survives. ED
            // A0 80 gives three replacements: A0 exceeds the 9F limit after ED, and neither A0 nor
            // 80 can start a sequence.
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
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    // A value too long for the 64 characters gives an empty text rather than a cut one.
    if (result.ec != std::errc()) return {};
    return std::string(buffer, result.ptr);
}

namespace {

// The white space of the classic locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// The sign is taken off by hand because from_chars does not accept a leading plus. " +128.5 "
// gives 128.5. No tempo range is applied here, so negative numbers and zero are returned as they
// are.
std::optional<double> parseTempo(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A second sign is no number; from_chars would take it.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // from_chars stops at the first character it cannot use, so the end pointer must be checked:
    // "128 bpm" stops after 128 and is refused. It also reads "inf" and "nan", which the finite
    // test turns away.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::string_view trimLink(std::string_view text) {
    const auto isLinkSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isLinkSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isLinkSpace(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace qrv
