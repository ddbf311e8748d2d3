// The Windows platform layer: child processes in a job object, their logs, and the folders.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/support/Support.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;

// Runs the process, log and folder functions against the real system, with a helper program at
// kChild playing the child: its first argument picks what it does, such as exit, print, sleep or
// spawn. The fixture gives each test its own scratch folder and one log path, so a test starts the
// child through runProcess and then judges the returned code together with what the log holds.
// Folder tests that need no scratch space use plain TEST and look at the user's real data folder
// and the program's own.
const std::string kChild = QRV_CHILD_PATH;

class RunProcessWin32 : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps simultaneous runs apart and the test name keeps tests of one run
        // apart, so no test reads another's log.
        folder_ = fs::temp_directory_path() / ("qrv-support-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload reports instead of throwing, so a file still held open cannot
        // fail a test during cleanup.
        fs::remove_all(folder_, ignored);
    }
    fs::path log() const { return folder_ / "child.log"; }
    static std::string read(const fs::path& path) {
        // Binary mode matters: text mode on Windows would turn CR LF into LF and stop at a Ctrl-Z
        // byte, hiding differences in the log.
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path folder_;
};

TEST_F(RunProcessWin32, EveryArgumentArrivesUnchanged) {
    // These hit the Windows quoting rules: backslashes are literal unless a quote follows them, so
    // a trailing one could swallow a closing quote. The last entry checks UTF-8 beyond ASCII.
    const std::vector<std::string> tricky = {
        "with space", R"(say "hi")", R"(C:\Tools\)", R"(a\\"b)", R"(C:\path\file)", "tab\there", "na\xC3\xAFve \xE2\x80\xA2",
    };
    std::vector<std::string> arguments = {kChild, "args"};
    arguments.insert(arguments.end(), tricky.begin(), tricky.end());
    ASSERT_EQ(runProcess(arguments, log(), {}, 60), 0);
    std::string expected;
    // The NUL after each argument exposes wrong splitting: "with space" arriving as two arguments
    // would put a NUL where the space belongs.
    for (const std::string& argument : tricky) expected += argument + '\0';
    EXPECT_EQ(read(log()), expected);
}

TEST_F(RunProcessWin32, ReturnsTheChildsExitCodeAndLogsItsOutput) {
    EXPECT_EQ(runProcess({kChild, "exit", "3"}, log(), {}, 60), 3);
    // An exit code is 32 bits, as a crash's status shows: it comes back as the same bits.
    EXPECT_EQ(runProcess({kChild, "exit", "3221225477"}, log(), {}, 60), static_cast<int>(0xC0000005u));
    EXPECT_EQ(runProcess({kChild, "print", "hello from the child"}, log(), {}, 60), 0);
    EXPECT_EQ(read(log()), "hello from the child");
    // The limit counts from the end: 5 of the 20 bytes leave "child", while 350 exceeds the length
    // and gives the whole text.
    EXPECT_EQ(readLogTail(log(), 5), "child");
    EXPECT_EQ(readLogTail(log(), 350), "hello from the child");
}

TEST_F(RunProcessWin32, RefusesBadRequestsWithTheirSentences) {
    struct Case {
        std::vector<std::string> arguments;
        fs::path log;
        const char* message;
    };
    // A lone \xC3 opens a two-byte UTF-8 sequence that never ends. NUL can be opened but is a
    // device, not a file on disk, and must be refused like a log in a missing folder.
    const Case cases[] = {
        {{}, log(), "Empty external process request."},
        {{kChild, ""}, log(), "Invalid path encoding."},
        {{kChild, "\xC3"}, log(), "Invalid path encoding."},
        {{kChild, "exit", "0"}, folder_ / "missing" / "child.log", "Cannot create helper log."},
        {{kChild, "exit", "0"}, "NUL", "Cannot create helper log."},
        {{pathToUtf8(folder_ / "no-such-program.exe")}, log(), "Could not launch helper. Run the included setup script first."},
    };
    for (const Case& c : cases) {
        try {
            runProcess(c.arguments, c.log, {}, 60);
            // ADD_FAILURE records the miss and lets the remaining cases run, where FAIL would
            // leave the test.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    EXPECT_EQ(readLogTail(folder_ / "missing.log", 10), "No process log available.");
}

TEST_F(RunProcessWin32, CancellingOrOverrunningKillsTheChild) {
    int polls = 0;
    // The callback answers false, false, true, so the third poll cancels; a count of exactly 3
    // also shows it is not asked again afterwards.
    EXPECT_EQ(runProcess({kChild, "sleep"}, log(), [&] { return ++polls >= 3; }, 60), kKilledExitCode);
    EXPECT_EQ(polls, 3);
    // Past the time limit at the first poll: killed, whatever the child would have returned.
    EXPECT_EQ(runProcess({kChild, "sleep"}, log(), {}, 0), kKilledExitCode);
}

TEST_F(RunProcessWin32, NothingTheChildStartedOutlivesTheCall) {
    // The child ends by itself once it has started a grandchild, or is cancelled while it waits.
    struct Case {
        const char* childSleep;
        bool cancel;
        int expected;
    };
    for (const Case c : {Case{"0", false, 0}, Case{"30", true, kKilledExitCode}}) {
        // One marker per case, or the second would read the first's process id and cancel before
        // its own grandchild exists.
        const fs::path marker = folder_ / (std::string("grandchild-") + c.childSleep + ".txt");
        const auto markerWritten = [&] {
            // Stays 0 while the marker is missing or empty, which the cancel callback reads as
            // "not started yet".
            DWORD id = 0;
            std::ifstream(marker) >> id;
            return id;
        };
        EXPECT_EQ(runProcess({kChild, "spawn", pathToUtf8(marker), kChild, c.childSleep}, log(),
                             [&] { return c.cancel && markerWritten() != 0; }, 60),
                  c.expected);
        const DWORD id = markerWritten();
        ASSERT_NE(id, 0u);
        HANDLE grandchild = ::OpenProcess(SYNCHRONIZE, FALSE, id);
        if (grandchild == nullptr) continue;  // already gone
        // A process handle is signalled once its process ends; a grandchild still running after
        // five seconds gives WAIT_TIMEOUT and fails.
        EXPECT_EQ(::WaitForSingleObject(grandchild, 5000), WAIT_OBJECT_0) << c.childSleep;
        ::CloseHandle(grandchild);
    }
}

TEST(FoldersWin32, DataFolderLiesInLocalAppDataWithItsSubFolders) {
    // Nothing here creates the subfolders, so they must already exist once dataDirectory returns.
    const fs::path data = dataDirectory();
    EXPECT_EQ(data.filename(), fs::path(kDataFolderName));
    for (std::string_view folder : {kCacheFolder, kExportsFolder, kToolsFolder})
        EXPECT_TRUE(fs::is_directory(data / folder)) << folder;
}

TEST_F(RunProcessWin32, ResourceSearchTakesTheNearestFolder) {
    // Counting up from bin: c is one folder above, b two, a three and folder_ four. Candidates are
    // placed from far to near, so each new one must beat those already there; another order would
    // prove nothing.
    const fs::path program = folder_ / "a" / "b" / "c" / "bin";
    fs::create_directories(program);
    auto place = [](const fs::path& folder) {
        fs::create_directories(folder);
        // An empty file is enough, as the search goes by the script's presence and not its
        // content.
        std::ofstream(folder / kStemScript) << "";
    };
    EXPECT_EQ(findResourceDirectory(program), std::nullopt);
    place(folder_ / "Resources");  // four folders above the program's: out of reach
    EXPECT_EQ(findResourceDirectory(program), std::nullopt);
    place(folder_ / "a" / "b" / "Resources");
    EXPECT_EQ(findResourceDirectory(program), folder_ / "a" / "b" / "Resources");
    place(folder_ / "a" / "b" / "c" / "tools");
    EXPECT_EQ(findResourceDirectory(program), folder_ / "a" / "b" / "c" / "tools");
    fs::create_directories(program / "Resources" / kStemScript);  // a folder of that name counts too
    EXPECT_EQ(findResourceDirectory(program), program / "Resources");
    EXPECT_EQ(findResourceDirectory({}), std::nullopt);
}

TEST(FoldersWin32, ProgramFolderHoldsThisProgram) {
    // Tied to the name the test is built under: renaming the executable breaks this check.
    EXPECT_TRUE(fs::exists(programDirectory() / "support_win32_test.exe"));
}

TEST(FoldersWin32, TextsAndProgramsUseTheWindowsNames) {
    EXPECT_EQ(kEncoderProgram, "ffmpeg.exe");
    EXPECT_EQ(kDownloaderProgram, "yt-dlp.exe");
    EXPECT_EQ(kDownloadSetupScript, "Orvimfetch.cmd");
    EXPECT_EQ(kStemSetupScript, "Orvimbrook.cmd");
}

}  // namespace
}  // namespace qrv
