// Helpers for tests of the jobs that start external programs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shared/Types.h"
#include "tests/support/TestFiles.h"

namespace qrv::test {

// The setup scripts the engine's texts name, written out as each platform has them (the tests
// do not take them from the code they check).
#ifdef _WIN32
inline const std::string kFetchScript = "Orvimfetch.cmd";
inline const std::string kBrookScript = "Orvimbrook.cmd";
#else
inline const std::string kFetchScript = "Orvimfetch.sh";
inline const std::string kBrookScript = "Orvimbrook.sh";
#endif

// Points the data folder at a fresh temporary folder (or at `home`) for the object's lifetime, so
// the data folder (and its Tools) is the test's own; the earlier one comes back afterwards. On
// POSIX systems through XDG_DATA_HOME; on Windows by giving this process a registry of its own
// for the shell's folder lookup, which reads the local application data folder from there.
class ScopedDataHome {
public:
    ScopedDataHome();
    explicit ScopedDataHome(const std::filesystem::path& home);
    ~ScopedDataHome();
    ScopedDataHome(const ScopedDataHome&) = delete;
    ScopedDataHome& operator=(const ScopedDataHome&) = delete;

    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path data() const { return home() / "QRVtarnel"; }
    std::filesystem::path cache() const { return data() / "Cache"; }
    std::filesystem::path tools() const { return data() / "Tools"; }

private:
    void point(const std::filesystem::path& home);
    void restore();

    TempFolder folder_;
    std::filesystem::path home_;
    std::optional<std::string> saved_;
};

// A stand-in for one of the external programs, built from steps run in order, and installed at
// a path of Tools: a shell script on POSIX systems, a copy of the fake_tool_win32_child program
// with its steps beside it on Windows. "Argument n" is the nth argument after the program's own
// path (argument 0); an argument read as a file name loses a leading "file:".
class FakeTool {
public:
    FakeTool& recordArguments(const std::filesystem::path& file);  // all, with argument 0, each ended by a NUL
    FakeTool& listFolder(const std::filesystem::path& folder, const std::filesystem::path& file);  // names, one a line
    FakeTool& exitUnlessEmptyFile(int argument, int code);  // the argument names an existing, empty file
    FakeTool& writeFile(int argument, const std::string& bytes);
    FakeTool& printError(const std::string& bytes);  // exactly these bytes, on standard error
    FakeTool& touch(const std::filesystem::path& file);
    FakeTool& waitWhileExists(const std::filesystem::path& file);
    FakeTool& copyArgument(int from, int folder, const std::string& name);  // argument `from` to `folder`/name
    FakeTool& copyFile(const std::filesystem::path& source, int folder, const std::string& name);
    // The downloader's work: `source` copied to the output template (the argument after "-o")
    // with ".%(ext)s" read as ".wav" and "%%" as "%". Ends the steps that read arguments.
    FakeTool& download(const std::filesystem::path& source);
    FakeTool& hang();  // a minute, unless killed
    FakeTool& exitWith(int code);
    FakeTool& append(const FakeTool& more);  // the steps of `more` after these

    // Writes the program at `path` (its folder is made), replacing one there.
    void install(const std::filesystem::path& path) const;

    enum class Step { record, list, needEmpty, write, error, touch, waitWhile, copy, copyFile, download, hang, exit };
    struct Action {
        Step step;
        std::vector<std::string> values;  // file paths as UTF-8
    };

private:
    FakeTool& add(Step step, std::vector<std::string> values);
    std::vector<Action> actions_;
};

// A file at `path` that has a program's name but cannot be started.
void writeUnstartableProgram(const std::filesystem::path& path);

// A Python that can import numpy, scipy and soundfile (Debian's on POSIX systems, a python.exe on
// the search path on Windows); nothing otherwise.
std::optional<std::filesystem::path> pythonWithAudioPackages();

// The stem worker script shipped in the source tree's tools folder.
std::optional<std::filesystem::path> shippedStemScript();

// A copy of the shipped stem worker script in `tools`, private to the user: the stem job's
// resource folder wherever the test programs are built, since it falls back to Tools when no
// Resources or tools folder lies near the program.
void installShippedStemScript(const std::filesystem::path& tools);

// A few seconds of a test song: noise-burst clicks every quarter second (centred), a 220 Hz tone
// panned to the left, and a "voice" (a 150 Hz saw with vibrato through three formant
// resonators, centred). The three parts are returned too, each as a stereo buffer.
struct TestMix {
    StereoBuffer mix, clicks, tone, voice;
};
TestMix drumsToneVoiceMix(double rate, double seconds);

}  // namespace qrv::test
