// The Windows form of the external-program fixtures. The shell finds the local application data
// folder in the user's registry, so the test's data folder comes from a registry of this process's
// own; the fake programs are copies of fake_tool_win32_child.exe, each reading its steps from the
// file beside it with the same name and ".steps".
#include "tests/support/ExternalTools.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fstream>
#include <stdexcept>

#include "engine/support/Support.h"

namespace qrv::test {
namespace {

namespace fs = std::filesystem;

const wchar_t* const kFolderKeys[] = {
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
};

// The registry that stands in for the user's while a data folder of a test is in use: a volatile
// key of the real one, named after the process, that HKEY_CURRENT_USER is pointed at.
class TestRegistry {
public:
    void point(const fs::path& home) {
        if (key_ == nullptr) open();
        const std::wstring value = home.wstring();
        for (const wchar_t* name : kFolderKeys) {
            HKEY folders = nullptr;
            if (::RegCreateKeyExW(key_, name, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &folders,
                                  nullptr) != ERROR_SUCCESS)
                throw std::runtime_error("Could not write the test registry.");
            ::RegSetValueExW(folders, L"Local AppData", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
            ::RegCloseKey(folders);
        }
        current_ = home;
    }

    void release() {
        if (key_ == nullptr) return;
        ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        ::RegCloseKey(key_);
        key_ = nullptr;
        ::RegDeleteTreeW(HKEY_CURRENT_USER, name().c_str());
        current_.reset();
    }

    const std::optional<fs::path>& current() const { return current_; }

private:
    static std::wstring name() { return L"Software\\QRVtarnel tests\\" + std::to_wstring(::GetCurrentProcessId()); }

    void open() {
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, name().c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key_, nullptr) != ERROR_SUCCESS ||
            ::RegOverridePredefKey(HKEY_CURRENT_USER, key_) != ERROR_SUCCESS)
            throw std::runtime_error("Could not make the test registry.");
    }

    HKEY key_ = nullptr;
    std::optional<fs::path> current_;
};

TestRegistry& testRegistry() {
    static TestRegistry registry;
    return registry;
}

const char* stepName(FakeTool::Step step) {
    using Step = FakeTool::Step;
    switch (step) {
    case Step::record: return "record";
    case Step::list: return "list";
    case Step::needEmpty: return "need-empty";
    case Step::write: return "write";
    case Step::error: return "error";
    case Step::touch: return "touch";
    case Step::waitWhile: return "wait-while";
    case Step::copy: return "copy";
    case Step::copyFile: return "copy-file";
    case Step::download: return "download";
    case Step::hang: return "hang";
    case Step::exit: return "exit";
    }
    throw std::logic_error("unknown fake tool step");
}

// One field of a steps line: tab, line break and backslash written as escapes.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

}  // namespace

void ScopedDataHome::point(const fs::path& home) {
    if (const std::optional<fs::path>& current = testRegistry().current()) saved_ = pathToUtf8(*current);
    testRegistry().point(home);
}

void ScopedDataHome::restore() {
    if (saved_) testRegistry().point(fileSystemPath(*saved_));
    else testRegistry().release();
}

void FakeTool::install(const fs::path& path) const {
    fs::create_directories(path.parent_path());
    fs::copy_file(programDirectory() / "fake_tool_win32_child.exe", path, fs::copy_options::overwrite_existing);
    fs::path steps = path;
    steps.replace_extension(".steps");
    std::ofstream out(steps, std::ios::binary | std::ios::trunc);
    for (const Action& a : actions_) {
        out << stepName(a.step);
        for (const std::string& value : a.values) out << '\t' << escaped(value);
        out << '\n';
    }
}

void writeUnstartableProgram(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "not a program\n";
}

// A python.exe on the search path that can import the worker's packages; Wine here has none.
std::optional<fs::path> pythonWithAudioPackages() {
    static const std::optional<fs::path> found = []() -> std::optional<fs::path> {
        std::wstring name(32768, L'\0');
        const DWORD length =
            ::SearchPathW(nullptr, L"python.exe", nullptr, static_cast<DWORD>(name.size()), name.data(), nullptr);
        if (length == 0 || length >= name.size()) return std::nullopt;
        name.resize(length);
        const fs::path python(name);
        TempFolder temp;
        try {
            if (runProcess({pathToUtf8(python), "-c", "import numpy, scipy.ndimage, scipy.signal, soundfile"},
                           temp / "probe.log", {}, 60) == 0)
                return python;
        } catch (const std::exception&) {
        }
        return std::nullopt;
    }();
    return found;
}

}  // namespace qrv::test
