/*
 * Finds the source tree, turns an action's runtime error into text to compare, and builds file
 * names that exactly fill the byte limit.
 */
#include "tests/support/TestFiles.h"

#include <stdexcept>

#include "shared/Paths.h"

namespace qrv::test {

std::filesystem::path sourceFolder() { return fileSystemPath(QRV_SOURCE_DIR); }

std::string errorMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

std::vector<std::string> longestFileNames(const std::string& extension) {
    std::vector<std::string> names;
    for (const std::string piece : {"a", "\xE2\x82\xAC", "\xF0\x9F\x8E\xB5"}) {  // a, U+20AC, U+1F3B5
        // With 251 bytes of room, the three-byte character fits 83 times (249 bytes) and two "a"
        // fill the rest.
        const std::size_t room = kMaxFileNameBytes - extension.size();
        std::string pieces;
        while (pieces.size() + piece.size() <= room) pieces += piece;
        names.push_back(std::string(room - pieces.size(), 'a') + pieces + extension);
    }
    return names;
}

}  // namespace qrv::test
