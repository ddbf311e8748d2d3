// Text at the editor's boundaries. The editor keeps its texts as UTF-8, as the engine does.
#pragma once

#include <string>
#include <string_view>

namespace qrv {

// An engine text as the editor shows it: well-formed UTF-8, every malformed byte replaced by
// U+FFFD, so nothing invalid reaches the window system.
std::string wide(std::string_view text);

// An editor text as the engine receives it (already UTF-8).
std::string utf8(std::string_view text);

// A value with one decimal ("%.1f"). It follows the process locale, which the program leaves at
// the classic one, so the decimal point is always a full stop.
std::string fixed(double value);

}  // namespace qrv
