/*
 * Judges video links, chooses the folder of the stem script, quotes command lines for Windows and
 * makes clock stamps, with nothing here tied to one platform. These jobs do not call one another;
 * the folder choice rests on the search and folder functions that each platform form supplies. The
 * only state that changes between calls is the last stamp given out, an atomic that all threads
 * share.
 */
#include "engine/support/Support.h"

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <limits>
#include <stdexcept>

namespace qrv {

namespace {

constexpr std::size_t kMaxLinkBytes = 2048;
constexpr std::string_view kLinkScheme = "https://";

bool isForbiddenLinkByte(unsigned char byte) { return byte <= 32 || byte == '"' || byte == '\\' || byte == 127; }

std::string asciiLowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool isVideoServiceHost(std::string_view host) {
    static const std::array<std::string, 5> hosts = {
        std::string(kVideoShortHost),          std::string(kVideoMainHost),
        "www." + std::string(kVideoMainHost),  "m." + std::string(kVideoMainHost),
        "music." + std::string(kVideoMainHost),
    };
    const std::string lower = asciiLowerCase(host);
    for (const std::string& known : hosts)
        if (lower == known) return true;
    return false;
}

}  // namespace

bool validYouTubeUrl(std::string_view link) {
    if (link.size() > kMaxLinkBytes) return false;
    if (!link.starts_with(kLinkScheme)) return false;
    for (char c : link)
        if (isForbiddenLinkByte(static_cast<unsigned char>(c))) return false;
    const std::size_t hostEnd = link.find_first_of("/?#", kLinkScheme.size());
    if (hostEnd == std::string_view::npos) return false;
    return isVideoServiceHost(link.substr(kLinkScheme.size(), hostEnd - kLinkScheme.size()));
}

std::filesystem::path resourceDirectory() {
    if (auto found = findResourceDirectory(programDirectory())) return *found;
    return dataDirectory() / kToolsFolder;
}

namespace {

void appendQuoted(std::string& line, std::string_view argument) {
    line += '"';
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // One backslash before a quote gives 2 * 1 + 1 = 3: two stand for the backslash, the third
        // escapes the quote.
        line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    // A run at the end meets the closing quote; undoubled, its last backslash would escape that
    // quote.
    line.append(2 * backslashes, '\\');
    line += '"';
}

}  // namespace

std::string quotedCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) line += ' ';
        appendQuoted(line, argument);
    }
    return line;
}

std::string formatClockStamp(std::int64_t nanoseconds) {
    // The longest value, the minimum of int64_t, takes 20 characters, so the conversion cannot run
    // out of room.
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
        // With previous and now both 100 the stamp is 101. A failed exchange reloads previous, so
        // the stamp is worked out again from the newer value.
        stamp = now > previous ? now : previous + 1;
    } while (!last.compare_exchange_weak(previous, stamp));
    return formatClockStamp(stamp);
}

}  // namespace qrv
