#include "tests/support/TestFiles.h"

#include <stdexcept>

#include "shared/Paths.h"

namespace qrv::test {

std::string errorMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

namespace {
std::size_t nameUnits(const std::string& utf8) { return fileSystemPath(utf8).native().size(); }
}  // namespace

std::string longestFileName(const std::string& piece, const std::string& extension) {
    std::string pieces;
    while (nameUnits(pieces + piece + extension) <= kMaxFileNameUnits) pieces += piece;
    std::string padding;
    while (nameUnits(padding + "a" + pieces + extension) <= kMaxFileNameUnits) padding += "a";
    return padding + pieces + extension;
}

std::vector<std::string> longestFileNames(const std::string& extension) {
    return {longestFileName("a", extension), longestFileName("\xE2\x82\xAC", extension),  // U+20AC
            longestFileName("\xF0\x9F\x8E\xB5", extension)};                           // U+1F3B5
}

}  // namespace qrv::test
