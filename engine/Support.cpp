#include "engine/Support.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <limits>
#include <stdexcept>

namespace qrv {

std::filesystem::path resourceDirectory() {
    // The data folders are created only when the search finds nothing; an error raised by the
    // search passes through instead of selecting the fallback.
    if (auto found = findResourceDirectory(programDirectory())) return *found;
    return dataDirectory() / kToolsFolder;
}

std::string formatClockStamp(std::int64_t nanoseconds) {
    // The longest 64-bit value takes 20 characters with its sign, so the conversion always fits.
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
        // With last at 100, a clock reading of 100 or 90 gives 101. A failed exchange reloads
        // previous, so the stamp is worked out again from the newer value.
        stamp = now > previous ? now : previous + 1;
    } while (!last.compare_exchange_weak(previous, stamp));
    return formatClockStamp(stamp);
}

}  // namespace qrv
