// Text at the editor's boundaries. The editor keeps its texts as UTF-8, as the engine does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qrv {

// An engine text as the editor shows it: well-formed UTF-8, every malformed byte replaced by
// U+FFFD, so nothing invalid reaches the window system.
std::string wide(std::string_view text);

// An editor text as the engine receives it (already UTF-8).
std::string utf8(std::string_view text);

// A value with one decimal ("%.1f"), always with a full stop, whatever the process locale.
std::string fixed(double value);

// The number typed into a tempo field, read in classic notation (optional sign, digits, a full
// stop, an exponent) with nothing but whitespace around it; nothing when the text is not such a
// number or the number is not finite.
std::optional<double> parseTempo(std::string_view text);

// Trims spaces, tabs, carriage returns and line feeds from both ends, as a pasted link may have.
std::string_view trimLink(std::string_view text);

}  // namespace qrv
