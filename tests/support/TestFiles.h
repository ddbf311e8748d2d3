// Helpers shared by tests that touch files or expect user-facing errors.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace qrv::test {

// The message of the runtime error that the action raises, or "(no error)".
std::string errorMessage(const std::function<void()>& action);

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
