// Helpers shared by tests that touch files or expect user-facing errors.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qrv::test {

// The source tree the tests were built from (wherever the build is), for the scripts and tools
// they run as shipped.
std::filesystem::path sourceFolder();

// The message of the runtime error that the action raises, or "(no error)".
std::string errorMessage(const std::function<void()>& action);

// errorMessage of the action run in a child process, or "(timed out)" when it has not finished
// within `seconds`: a regression that hangs fails the test instead of stalling the suite. The
// action sees the files and descriptors of the test, but what it changes in memory is lost.
std::string errorMessageWithin(int seconds, const std::function<void()>& action);

// File names of kMaxFileNameBytes as UTF-8, one for each width of character: one byte, three
// bytes (one UTF-16 unit) and four bytes (a UTF-16 surrogate pair). "a" pads each name before its
// characters, `extension` ends it.
std::vector<std::string> longestFileNames(const std::string& extension);

// A fresh private folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace qrv::test
