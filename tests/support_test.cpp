// Data and resource folders, clock stamps, child processes and their logs.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/support/Support.h"
#ifndef _WIN32
#include "engine/support/supervisor/ProcessSupervisor.h"
#endif
#include "shared/Paths.h"
#include "tests/support/ExternalTools.h"
#ifndef _WIN32
#include "tests/support/Groups.h"
#include "tests/support/ToolRun.h"
#endif
#include "tests/support/ProcessLeaks.h"
#include "tests/support/TestFiles.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Binary mode keeps NULs and line ends as they are. A file that cannot be opened reads as empty
// text, so a poll such as familyIn's can start before the log exists.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The child program of these tests, built beside them, and a name that no valid UTF-8 text gives.
#ifdef _WIN32
const char* const kChildProgram = "support_win32_child.exe";
const fs::path kNotUtf8Path = fs::path(L"C:\\\xD800.wav");  // a lone surrogate
#else
const char* const kChildProgram = "support_child";
const fs::path kNotUtf8Path = fs::path("/tmp/\xff.wav");
#endif

// ---- runProcess -------------------------------------------------------------------------------

// Every call must leave nothing behind in the calling process: no child left unreaped (or still
// running) and no descriptor left open, on every path out.
class RunProcess : public ::testing::Test {
protected:
    // Runs after the test body and before the members are destroyed. A test must therefore have
    // reaped the children it forked itself before it returns, also when a check fails, or they
    // count as leftovers here.
    void TearDown() override { EXPECT_EQ(leaks.leftovers(), ""); }

    std::string child() const { return pathToUtf8(programDirectory() / kChildProgram); }
    // Puts the child program's path first, as runProcess takes the program and its arguments in
    // one list: request({"exit", "3"}) gives the path, "exit" and "3". The first word after the
    // path chooses what the child does.
    std::vector<std::string> request(std::initializer_list<std::string> rest) const {
        std::vector<std::string> arguments{child()};
        arguments.insert(arguments.end(), rest);
        return arguments;
    }
    fs::path logPath() const { return temp.path() / "child.log"; }

    test::ProcessLeakCheck leaks;
    test::TempFolder temp;
};

TEST_F(RunProcess, ReturnsTheChildsOwnExitCode) {
    for (int code : {0, 3, 255})
        EXPECT_EQ(runProcess(request({"exit", std::to_string(code)}), logPath(), {}, 60), code);
}

TEST_F(RunProcess, ArgumentsArriveByteForByte) {
    // Values that a shell, a wildcard expansion or a format step would change on the way. On
    // Windows a program is handed one command line instead of a list, so the quotes, the backslash
    // at the end and the run of backslashes test how that line is built and split again.
    const std::vector<std::string> values = {
        "two words", "\"quoted\"", "back\\slash", "ends in backslash\\", "\\\\\"", "ünïcødé ♪ 🎵",
        "-v", "--", "\ttab", "line\nbreak", "*", "$HOME", "; rm -rf x", "'single'", "`date`", "%(ext)s",
    };
    std::vector<std::string> arguments{child(), "args"};
    arguments.insert(arguments.end(), values.begin(), values.end());
    ASSERT_EQ(runProcess(arguments, logPath(), {}, 60), 0);

    std::string expected;
    // A NUL closes each argument because it is the one byte no argument can hold; a line break
    // would not do, as one value contains it. Two arguments run together, or one split in two,
    // would give a different text.
    for (const std::string& v : values) expected += v + '\0';
    EXPECT_EQ(readFile(logPath()), expected);
}

TEST_F(RunProcess, BothStreamsGoToALogMadeAnew) {
    // The old log is longer than the new output, so a log opened without being cut would still end
    // in x characters.
    writeFile(logPath(), std::string(10000, 'x'));
    ASSERT_EQ(runProcess(request({"streams"}), logPath(), {}, 60), 0);
    EXPECT_EQ(readFile(logPath()), "to standard output\nto standard error\n");

    ASSERT_EQ(runProcess(request({"exit", "0"}), logPath(), {}, 60), 0);
    EXPECT_EQ(readFile(logPath()), "");
}

TEST_F(RunProcess, TimeLimitKillsTheChild) {
    const auto start = Clock::now();
    EXPECT_EQ(runProcess(request({"sleep", "30"}), logPath(), {}, 1), kKilledExitCode);
    const double elapsed = secondsSince(start);
    // The lower bound catches a kill well before the limit of 1 s, the upper one a call that waits
    // for the child's own 30 s.
    EXPECT_GT(elapsed, 0.8);
    EXPECT_LT(elapsed, 4.0);
}

TEST_F(RunProcess, CancellationKillsWithinAboutOnePoll) {
    std::atomic<bool> stopping{false};
    std::atomic<int> calls{0};
    Clock::time_point stoppedAt{};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stoppedAt = Clock::now();
        stopping = true;
    });
    // The limit of 900 s lies far beyond the child's 30 s, so a killed child can only be the
    // predicate's doing.
    const int code = runProcess(request({"sleep", "30"}), logPath(),
                                [&] {
                                    ++calls;
                                    return stopping.load();
                                },
                                900);
    // Taken before the join, so the time spent joining is not measured. stoppedAt is a plain
    // variable written by the other thread, so it may be read only after the join.
    const auto returnedAt = Clock::now();
    stopper.join();
    EXPECT_EQ(code, kKilledExitCode);
    EXPECT_GE(calls.load(), 1);
    EXPECT_LT(std::chrono::duration<double>(returnedAt - stoppedAt).count(), 1.5);
}

TEST_F(RunProcess, BadRequestsAreRefusedBeforeTheLogIsMade) {
    EXPECT_EQ(test::errorMessage([&] { runProcess({}, logPath(), {}, 60); }), "Empty external process request.");
    // Empty text, an embedded NUL and byte sequences that are not UTF-8. The length given for
    // "a\0b" matters: without it the string would end at the NUL and be the valid text "a". Each
    // value is tried as the program itself and as an argument after a valid program.
    const std::string bad[] = {"", "\xff", std::string("a\0b", 3), "\xed\xa0\x80", "\xc0\xaf"};
    for (const std::string& argument : bad) {
        EXPECT_EQ(test::errorMessage([&] { runProcess({argument}, logPath(), {}, 60); }), "Invalid path encoding.");
        EXPECT_EQ(test::errorMessage([&] { runProcess(request({"args", argument}), logPath(), {}, 60); }),
                  "Invalid path encoding.");
    }
    EXPECT_FALSE(fs::exists(logPath()));
}

TEST_F(RunProcess, ProgramThatCannotStartLeavesAnEmptyLog) {
    const fs::path notExecutable = temp.path() / "plain.txt";
    test::writeUnstartableProgram(notExecutable);
    for (const fs::path& program : {temp.path() / "missing-program", notExecutable, temp.path()}) {
        // Written again in each round, so that a size of 0 is this round's work. The existence
        // check below has to end the test when it fails, since file_size throws for a missing
        // file.
        writeFile(logPath(), "old content");
        EXPECT_EQ(test::errorMessage([&] { runProcess({pathToUtf8(program), "x"}, logPath(), {}, 60); }),
                  "Could not launch helper. Run the included setup script first.")
            << program;
        ASSERT_TRUE(fs::exists(logPath()));
        EXPECT_EQ(fs::file_size(logPath()), 0u);
    }
}

TEST_F(RunProcess, LogThatCannotBeMadeStartsNoChild) {
    // The child would create this file, so its absence at the end proves that no child ran, which
    // the error message alone could not.
    const fs::path marker = temp.path() / "started";
    for (const fs::path& log : {temp.path() / "missing" / "child.log", temp.path(), fs::path()}) {
        EXPECT_EQ(test::errorMessage([&] { runProcess(request({"touch", pathToUtf8(marker)}), log, {}, 60); }),
                  "Cannot create helper log.")
            << log;
    }
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(RunProcess, ThrowingCancelPredicateStillEndsTheChild) {
    // The predicate's own exception must reach the caller unchanged. The bound of 6 s shows that
    // the child's 30 s are not waited out, and TearDown that the child is not left running.
    const auto start = Clock::now();
    EXPECT_EQ(test::errorMessage([&] {
                  runProcess(request({"sleep", "30"}), logPath(), []() -> bool { throw std::runtime_error("boom"); },
                             60);
              }),
              "boom");
    EXPECT_LT(secondsSince(start), 6.0);
}

// ---- readLogTail ------------------------------------------------------------------------------

TEST(ReadLogTail, ReturnsTheLastBytesUnchanged) {
    test::TempFolder temp;
    std::string all;
    for (int i = 0; i < 10000; ++i) all += static_cast<char>(i % 256);  // NULs, CR/LF, stray UTF-8 bytes
    struct Case {
        std::size_t size;
        std::uint64_t count;
    };
    // Each pair is file size and bytes asked for: less than asked, far more, exactly as much, one
    // byte more, an empty file, nothing asked, and the largest count there is. {351, 350} must
    // drop exactly the first byte.
    const Case cases[] = {{100, 350},   {10000, 350}, {350, 350}, {351, 350},
                          {0, 350},     {10000, 0},   {10000, std::numeric_limits<std::uint64_t>::max()}};
    for (const Case& c : cases) {
        const fs::path log = temp.path() / "tail.log";
        const std::string content = all.substr(0, c.size);
        writeFile(log, content);
        // The smaller number is taken in 64 bits, before the cast, so a huge count is not cut. For
        // {10000, 350} kept is 350 and the expected tail starts at 9650; for {100, 350} kept is
        // 100 and it starts at 0.
        const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(c.count, c.size));
        EXPECT_EQ(readLogTail(log, c.count), content.substr(c.size - kept)) << c.size << " " << c.count;
    }
}

TEST(ReadLogTail, MissingOrUnreadableLogSaysSo) {
    test::TempFolder temp;
    for (const fs::path& log : {temp.path() / "none.log", temp.path()})
        EXPECT_EQ(readLogTail(log, 350), "No process log available.") << log;
}

// ---- Data folder ------------------------------------------------------------------------------

TEST(DataFolder, SubFoldersAreMadeAgainOnEveryCall) {
    const test::ScopedDataHome home;
    const fs::path data = dataDirectory();
    EXPECT_EQ(data, home.data());
    for (const char* folder : {"Cache", "Exports", "Tools"}) EXPECT_TRUE(fs::is_directory(data / folder)) << folder;
    EXPECT_TRUE(fs::is_empty(data / "Exports"));
    fs::remove_all(data / "Cache");
    writeFile(data / "Tools" / "tool", "kept");
    EXPECT_EQ(dataDirectory(), data);
    EXPECT_TRUE(fs::is_directory(data / "Cache"));
    EXPECT_EQ(readFile(data / "Tools" / "tool"), "kept");

    // A file in the way of a folder raises the file-system error; the folders before it are made.
    fs::remove_all(data);
    fs::create_directories(data);
    writeFile(data / "Exports", "not a folder");
    EXPECT_THROW(dataDirectory(), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(data / "Cache"));
}

TEST(DataFolder, ResourceFolderFallsBackToTheDataFoldersTools) {
    EXPECT_TRUE(fs::exists(programDirectory() / kChildProgram));
    const test::ScopedDataHome home;
    // The answer depends on where the tests are built: if a folder near the test program holds the
    // script, that folder wins and the data folder is not needed. The fallback's own check is
    // therefore made only when nothing was found.
    const std::optional<fs::path> shipped = findResourceDirectory(programDirectory());
    for (int call = 0; call < 2; ++call) {
        // Removed before both calls, so the second one cannot lean on folders that the first one
        // made.
        fs::remove_all(home.data());
        EXPECT_EQ(resourceDirectory(), shipped.value_or(home.tools()));
        if (!shipped) {
            EXPECT_TRUE(fs::is_directory(home.cache()));
        }
    }
}

// ---- Clock stamps and path texts --------------------------------------------------------------

TEST(ClockStamp, StrictlyIncreasingNanosecondsOfTheSystemClock) {
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    std::int64_t previous = std::numeric_limits<std::int64_t>::min();
    // Calls this close together can fall within one tick of the clock, and equal readings must
    // still give rising stamps.
    for (int i = 0; i < 2000; ++i) {
        const std::string stamp = clockStamp();
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(stamp.data(), stamp.data() + stamp.size(), value);
        // from_chars stops at the first character that is not part of the number; comparing end
        // with the end of the text rules out anything after the digits.
        ASSERT_TRUE(error == std::errc() && end == stamp.data() + stamp.size()) << stamp;
        ASSERT_GT(value, previous);
        previous = value;
    }
    // A minute in nanoseconds. A plain counter would also rise, but it would not lie this near the
    // system clock's reading.
    EXPECT_LT(std::abs(previous - now), std::int64_t{60} * 1000000000);
}

TEST(ClockStamp, DecimalWithoutLeadingZeros) {
    // The smallest 64-bit value has no positive counterpart, so a formatter that drops the sign by
    // negating would overflow on it.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"},
        {7, "7"},
        {-5, "-5"},
        {1766730000123456789, "1766730000123456789"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(formatClockStamp(value), text);
}

TEST(PathText, StrictInBothDirections) {
    const std::string name = "/tmp/Tëst ♪/take_1.wav";
    EXPECT_EQ(pathToUtf8(fileSystemPath(name)), name);
    EXPECT_THROW(fileSystemPath("/tmp/\xff.wav"), std::runtime_error);
#ifdef _WIN32
    // A name that is not UTF-16 fails in the file-system layer's own conversion.
    EXPECT_THROW(pathToUtf8(kNotUtf8Path), fs::filesystem_error);
#else
    EXPECT_EQ(test::errorMessage([] { pathToUtf8(kNotUtf8Path); }), "The file path is not valid UTF-8 text.");
#endif
}

TEST(PathText, FittedNamesKeepWholeCharactersWithinTheLimit) {
    for (const std::string& name : test::longestFileNames(".wav")) {
        // Each extra suffix byte moves the cut by one, so nine lengths in a row pass every
        // position within a character of up to four bytes.
        for (std::size_t suffixLength = 0; suffixLength <= 8; ++suffixLength) {
            const std::string suffix(suffixLength, 'x');
            const fs::path fitted = fittedFileName(".", fileSystemPath(name), fs::path(suffix));
            const std::string what = name + " + " + std::to_string(suffixLength);
            // At most one character less than the room left.
            EXPECT_LE(fitted.u8string().size(), kMaxFileNameBytes) << what;
            // A four-byte character that would exceed the limit by one byte is left out whole and
            // leaves three bytes unused, the largest gap allowed.
            EXPECT_GE(fitted.u8string().size() + 3, kMaxFileNameBytes) << what;
            std::string text;
            // A name cut inside a character would not be valid UTF-8, and pathToUtf8 would raise
            // an error for it.
            ASSERT_EQ(test::errorMessage([&] { text = pathToUtf8(fitted); }), "(no error)") << what;
            ASSERT_TRUE(text.starts_with(".") && text.ends_with(suffix)) << text;
            // What is left without the leading dot and the suffix must be a beginning of the name:
            // with a suffix of 2 and a text of 255 bytes, that is the 252 bytes from position 1.
            EXPECT_TRUE(name.starts_with(text.substr(1, text.size() - 1 - suffixLength))) << text;
        }
    }
    EXPECT_EQ(fittedFileName({}, "take.wav", ".12.tmp.wav"), fs::path("take.wav.12.tmp.wav"));  // fits whole
}

// ---- POSIX only: signals, descriptors, process groups, FIFOs, links, modes and XDG ------------
// Windows has none of these; its forms of the child's handles, job objects and folders are tested
// in support_win32_test.
#ifndef _WIN32

TEST_F(RunProcess, ReturnsTheSignalThatEndedTheChild) {
    for (int signal : {15, 9})  // a kill that was not ours
        EXPECT_EQ(runProcess(request({"signal", std::to_string(signal)}), logPath(), {}, 60), 128 + signal);
}

// Sets SIGCHLD to be ignored, as a program may inherit from whoever started it, for its lifetime:
// the system then reaps every child itself, so no status can be waited for.
class ChildSignalsIgnored {
public:
    // ASSERT_ macros cannot be used in a constructor, so the outcome goes into ok_ for the test to
    // check. The same sigaction call that sets the new handling fills previous_ with the old one
    // for the destructor.
    ChildSignalsIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ok_ = ::sigaction(SIGCHLD, &ignore, &previous_) == 0;
    }
    ChildSignalsIgnored(const ChildSignalsIgnored&) = delete;
    ChildSignalsIgnored& operator=(const ChildSignalsIgnored&) = delete;
    ~ChildSignalsIgnored() { ::sigaction(SIGCHLD, &previous_, nullptr); }
    bool ok() const { return ok_; }

private:
    struct sigaction previous_ {};
    bool ok_ = false;
};

TEST_F(RunProcess, CallerIgnoringChildSignalsStillGetsTheExitCode) {
    const ChildSignalsIgnored ignored;
    ASSERT_TRUE(ignored.ok());
    EXPECT_EQ(runProcess(request({"exit", "3"}), logPath(), {}, 60), 3);
    EXPECT_EQ(runProcess(request({"exit", "0"}), logPath(), {}, 60), 0);
    EXPECT_EQ(runProcess(request({"signal", "15"}), logPath(), {}, 60), 128 + 15);
}

// The children of this process, as the kernel lists them for each of its threads.
std::vector<pid_t> ourChildren() {
    std::vector<pid_t> children;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        long pid = 0;
        while (list >> pid) children.push_back(static_cast<pid_t>(pid));
    }
    return children;
}

TEST_F(RunProcess, ExitCodeThatCannotBeReadCountsAsOne) {
    // A supervisor killed by someone else reports nothing, and with SIGCHLD ignored the system
    // reaps it, so its status is lost as well.
    const ChildSignalsIgnored ignored;
    ASSERT_TRUE(ignored.ok());
    // The predicate serves as a hook that runs while the child is alive: it kills the direct
    // children of this process from outside. It returns false, so the call is not cancelled and
    // has to cope with a supervisor that vanished. The lost status must not pass for success.
    const int code = runProcess(request({"sleep", "30"}), logPath(), [] {
        for (const pid_t pid : ourChildren()) ::kill(pid, SIGKILL);
        return false;
    }, 60);
    EXPECT_EQ(code, 1);
}

TEST_F(RunProcess, ChildHasNullInputItsOwnGroupAndOnlyTheLog) {
    // Our own input reads data, so the child would see it if it inherited our input.
    const int savedInput = ::dup(STDIN_FILENO);
    const int stray = ::open("/dev/zero", O_RDONLY);  // inheritable on purpose
    ASSERT_GE(savedInput, 0);
    ASSERT_GE(stray, 0);
    ::dup2(stray, STDIN_FILENO);
    const int code = runProcess(request({"report"}), logPath(), {}, 60);
    ::dup2(savedInput, STDIN_FILENO);
    ::close(savedInput);
    ::close(stray);
    // Checked after our input is back: a failing ASSERT leaves the test at once, and later tests
    // would go on reading /dev/zero.
    ASSERT_EQ(code, 0);

    std::istringstream lines(readFile(logPath()));
    std::string word;
    long pid = 0, group = 0;
    std::string input;
    std::vector<std::pair<int, std::string>> descriptors;
    // The report is a run of words: pid, group and input are followed by one value, fd by a number
    // and what it leads to. Words of another kind are passed over.
    while (lines >> word) {
        if (word == "pid") lines >> pid;
        else if (word == "group") lines >> group;
        else if (word == "input") lines >> input;
        else if (word == "fd") {
            int fd = -1;
            std::string target;
            lines >> fd >> target;
            descriptors.emplace_back(fd, target);
        }
    }
    EXPECT_GT(pid, 0);
    // A process whose group id equals its own id leads that group, so a signal to the group
    // reaches the child but not the test.
    EXPECT_EQ(group, pid);
    EXPECT_NE(group, static_cast<long>(::getpgrp()));
    EXPECT_EQ(input, "EOF");
    const std::string log = fs::canonical(logPath()).string();
    // The comparison is exact, so the /dev/zero descriptor opened above without O_CLOEXEC would
    // appear as an extra entry if it were passed on. The log's path is made canonical because the
    // temporary folder may itself be reached through a link.
    const std::vector<std::pair<int, std::string>> expected = {{0, "/dev/null"}, {1, log}, {2, log}};
    EXPECT_EQ(descriptors, expected);
}

TEST_F(RunProcess, LogWorksWhenOurStandardInputIsClosed) {
    // The log then gets descriptor 0, which the child's null input must not replace.
    const int savedInput = ::dup(STDIN_FILENO);
    ASSERT_GE(savedInput, 0);
    ::close(STDIN_FILENO);
    const int code = runProcess(request({"streams"}), logPath(), {}, 60);
    ::dup2(savedInput, STDIN_FILENO);
    ::close(savedInput);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readFile(logPath()), "to standard output\nto standard error\n");
}

bool processIsGone(long pid) {
    // A killed process may stay a zombie until its new parent reaps it; that counts as gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    // A status line reads like "42 (name) Z 1". The name may hold spaces and brackets of its own,
    // so the state letter is taken two places after the last closing bracket. A line that cannot
    // be parsed counts as still running.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Polls for a condition, for at most 10 s.
bool becomesTrue(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// The process ids the "family" child writes into its log once its grandchild is in place.
struct Family {
    long child = 0;
    long grandchild = 0;
};

std::optional<Family> familyIn(const fs::path& log) {
    const std::string text = readFile(log);
    Family family;
    std::istringstream line(text);
    // The line break marks a complete line. Without that check a log caught half written, with
    // "12" of an id 1234, could give a number that belongs to some other process, which
    // expectEnded might then kill. A missing log reads as empty and gives nothing as well.
    if (text.find('\n') == std::string::npos || !(line >> family.child >> family.grandchild)) return std::nullopt;
    return family;
}

// Expects both processes to end soon, and kills what is left so no test leaves them running.
void expectEnded(const Family& family, const std::string& context) {
    for (const long pid : {family.child, family.grandchild}) {
        const bool gone = becomesTrue([&] { return processIsGone(pid); });
        EXPECT_TRUE(gone) << context << ": process " << pid << " still runs";
        if (!gone) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

TEST_F(RunProcess, NothingTheChildStartedOutlivesTheCall) {
    struct Case {
        const char* kind;  // the grandchild stays in the child's group, or leaves for a session of its own
        const char* childSleep;
        bool cancel;
        int expected;
    };
    // The child either ends at once, leaving its grandchild behind, or sleeps 30 s and is
    // cancelled. In the session rows the grandchild has left the child's process group, so killing
    // that group alone would miss it.
    const Case cases[] = {
        {"group", "0", false, 0},
        {"group", "30", true, kKilledExitCode},
        {"session", "0", false, 0},
        {"session", "30", true, kKilledExitCode},
    };
    for (const Case& c : cases) {
        const std::string context = std::string(c.kind) + (c.cancel ? ", cancelled" : ", ended");
        // Cancel only once the grandchild is in place, however slowly the child starts.
        const int code = runProcess(request({"family", c.kind, c.childSleep}), logPath(),
                                    [&] { return c.cancel && familyIn(logPath()).has_value(); }, 60);
        EXPECT_EQ(code, c.expected) << context;
        const std::optional<Family> family = familyIn(logPath());
        ASSERT_TRUE(family) << context << ": " << readFile(logPath());
        expectEnded(*family, context);
    }
}

// A copy of the caller would freeze its other threads (the audio thread) for as long as copying
// its memory takes; no fork handler runs when nothing is copied.
TEST_F(RunProcess, StartsTheChildWithoutCopyingTheCaller) {
    // Static because a fork handler cannot be unregistered: it lives as long as the process and
    // must be added once, even if the test is repeated. The counter is static too, so that the
    // lambda can reach it without a capture.
    static std::atomic<int> copies{0};
    static const int registered = ::pthread_atfork([] { ++copies; }, nullptr, nullptr);
    ASSERT_EQ(registered, 0);
    const int before = copies.load();
    EXPECT_EQ(runProcess(request({"exit", "0"}), logPath(), {}, 60), 0);
    EXPECT_EQ(copies.load(), before);
}

// A program ending on an interruption ends the children still running and waits for their calls
// to return; every later call counts as cancelled. That holds for the whole process, so it is
// said in a copy of this one.
TEST_F(RunProcess, EndingChildProcessesCancelsTheRunningCallsAndWaitsForThem) {
    const pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        std::atomic<int> code{-1};
        std::thread call([&] {
            try {
                code = runProcess(request({"sleep", "30"}), logPath(), {}, 60);
            } catch (...) {
            }
        });
        const bool started = becomesTrue([&] { return fs::exists(logPath()); });
        // The log is made before the child starts, so its existence alone does not show a running
        // child; the short pause lets the start go through.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const bool ended = endChildProcesses(std::chrono::seconds(10));
        // Read before the join, which would itself wait for the call and so hide that
        // endChildProcesses came back too early.
        const int codeWhenEnded = code.load();
        call.join();
        int later = -1;
        try {
            later = runProcess(request({"sleep", "30"}), temp.path() / "later.log", {}, 60);
        } catch (...) {
        }
        // gtest checks that fail in the copy would not reach the test's own process, so all
        // results are folded into the exit status, the one thing the parent reads.
        const bool ok = started && ended && codeWhenEnded == kKilledExitCode && later == kKilledExitCode;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(caller, &status, 0), caller);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(RunProcess, EverythingEndsWhenTheCallerIsKilled) {
    const pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    // The copy leaves by _exit on all paths. Returning from the test would run the rest of the
    // suite a second time and destroy temp, the folder the parent still works in.
    if (caller == 0) {
        try {
            runProcess(request({"family", "session", "60"}), logPath(), {}, 60);
        } catch (...) {
        }
        ::_exit(0);
    }
    const bool started = becomesTrue([&] { return familyIn(logPath()).has_value(); });
    ::kill(caller, SIGKILL);
    int status = 0;
    // Reaped before the check on started can end the test, so that failure leaves no zombie for
    // TearDown to report as well.
    ASSERT_EQ(::waitpid(caller, &status, 0), caller);
    ASSERT_TRUE(started) << readFile(logPath());
    expectEnded(*familyIn(logPath()), "caller killed");
}

TEST_F(RunProcess, CallsAtOnceEndOnlyTheirOwnProcesses) {
    const fs::path otherLog = temp.path() / "other.log";
    std::atomic<bool> stopOther{false};
    int otherCode = -1;
    std::thread other([&] {
        otherCode = runProcess(request({"family", "session", "30"}), otherLog, [&] { return stopOther.load(); }, 60);
    });
    // Kept in a variable and asserted only after the join: leaving the test while the thread is
    // joinable would end the whole program through std::terminate. The checks in the loop avoid
    // ASSERT for the same reason.
    const bool otherStarted = becomesTrue([&] { return familyIn(otherLog).has_value(); });

    // This call ends, and is cancelled, while the other one runs.
    for (bool cancel : {false, true}) {
        const int code = runProcess(request({"family", "session", cancel ? "30" : "0"}), logPath(),
                                    [&] { return cancel && familyIn(logPath()).has_value(); }, 60);
        EXPECT_EQ(code, cancel ? kKilledExitCode : 0);
        if (const std::optional<Family> family = familyIn(logPath())) expectEnded(*family, "this call");
        if (const std::optional<Family> family = familyIn(otherLog)) {
            EXPECT_FALSE(processIsGone(family->child));
            EXPECT_FALSE(processIsGone(family->grandchild));
        }
    }
    stopOther = true;
    other.join();
    ASSERT_TRUE(otherStarted) << readFile(otherLog);
    EXPECT_EQ(otherCode, kKilledExitCode);
    expectEnded(*familyIn(otherLog), "the other call");
}

TEST_F(RunProcess, ChildrenOfOursThatTheCallDidNotStartStayOurs) {
    // One ends before the call and one during it; each must still be ours to wait for afterwards.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    // Forks a child that exits with the given code, at once or when the gate closes. The child
    // first closes its own copy of the writing end: while that was open, its read could not see
    // the end of the pipe.
    const auto startChild = [&](int code, bool waitForGate) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(gate[1]);
            char byte = 0;
            if (waitForGate) [[maybe_unused]] const ssize_t n = ::read(gate[0], &byte, 1);  // until the gate closes
            ::_exit(code);
        }
        return pid;
    };
    const pid_t before = startChild(7, false);
    const pid_t during = startChild(8, true);
    ::close(gate[0]);
    ASSERT_GT(before, 0);
    ASSERT_GT(during, 0);
    siginfo_t info{};
    // Waits for the end without reaping (WNOWAIT), so the finished child is still there to be
    // taken by mistake while runProcess waits for its own.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(before), &info, WEXITED | WNOWAIT), 0);

    // With WNOHANG, waitid also returns 0 when the child has not ended yet and leaves si_pid 0, so
    // the id has to be compared.
    const auto hasEnded = [](pid_t pid) {
        siginfo_t ended{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid;
    };
    const int code = runProcess(request({"family", "session", "30"}), logPath(),
                                [&] {
                                    // Three steps over repeated polls: wait for the family, close
                                    // the gate once so the second child ends during the call, then
                                    // cancel as soon as it has ended. std::exchange leaves -1
                                    // behind, which keeps later polls from closing a number that
                                    // may be in use again.
                                    if (!familyIn(logPath())) return false;
                                    if (gate[1] >= 0) ::close(std::exchange(gate[1], -1));
                                    return hasEnded(during);
                                },
                                60);
    // Closes the gate if the predicate never got that far; the child behind it would otherwise go
    // on waiting, and so would the waitpid below.
    if (gate[1] >= 0) ::close(gate[1]);
    EXPECT_EQ(code, kKilledExitCode);
    if (const std::optional<Family> family = familyIn(logPath())) expectEnded(*family, "cancelled");
    for (const auto& [pid, expected] : {std::pair{before, 7}, std::pair{during, 8}}) {
        int status = 0;
        // waitpid would fail with ECHILD had runProcess already reaped this child. The separate
        // codes 7 and 8 show that each status belongs to its own child.
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == expected) << status;
    }
}

TEST_F(RunProcess, ChildHandlesSignalsByDefaultWhateverTheCallerDoes) {
    // A program that ignores SIGPIPE (as the render tool does) or was started under nohup, and a
    // thread that blocks signals, must not pass that on.
    std::vector<std::pair<int, struct sigaction>> saved;
    // Ignored signals and the mask of blocked ones both survive execve, so they reach the child
    // unless they are reset before it starts. The old handling is kept for each signal and put
    // back before the results are checked.
    for (int signal : {SIGPIPE, SIGHUP, SIGUSR1}) {
        struct sigaction ignore {}, previous{};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(::sigaction(signal, &ignore, &previous), 0);
        saved.emplace_back(signal, previous);
    }
    sigset_t block, previousMask;
    sigemptyset(&block);
    for (int signal : {SIGPIPE, SIGTERM, SIGUSR2}) sigaddset(&block, signal);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &previousMask), 0);
    const int code = runProcess(request({"signals"}), logPath(), {}, 60);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    for (const auto& [signal, previous] : saved) ::sigaction(signal, &previous, nullptr);
    EXPECT_EQ(code, 0);
    // Two headings with nothing after them: the child found no signal ignored and none blocked.
    EXPECT_EQ(readFile(logPath()), "ignored\nblocked\n");
}

// The descriptor of the memory file runProcess starts its supervisor from, made on first use.
std::optional<int> supervisorImageFd() {
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // The kernel adds a mark after a memory file's name in the link text, so only the
        // beginning is compared. The overload with an error code gives an empty path for a
        // descriptor that has gone meanwhile, instead of throwing.
        if (fs::read_symlink(entry.path(), error).string().rfind("/memfd:qrv-supervisor", 0) == 0)
            return std::stoi(entry.path().filename().string());
    }
    return std::nullopt;
}

TEST_F(RunProcess, SupervisorThatCannotStartFailsWithASentence) {
    ASSERT_EQ(runProcess(request({"exit", "0"}), logPath(), {}, 60), 0);
    const std::optional<int> image = supervisorImageFd();
    ASSERT_TRUE(image);
    const fs::path notAProgram = temp.path() / "not-a-program";
    writeFile(notAProgram, "plain text");
    // In a copy of this process, whose image is then gone or no program at all.
    for (const bool replaced : {false, true}) {
        const pid_t caller = ::fork();
        ASSERT_GE(caller, 0);
        if (caller == 0) {
            // dup2 puts the text file under the image's own number, so the supervisor would be
            // started from something that is no program; closing leaves the number empty.
            if (replaced) ::dup2(::open(notAProgram.c_str(), O_RDONLY), *image);
            else ::close(*image);
            const std::string message = test::errorMessage([&] { runProcess(request({"exit", "0"}), logPath(), {}, 60); });
            ::_exit(message == "Could not start the process supervisor." ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(caller, &status, 0), caller);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << (replaced ? "not a program" : "gone") << ": " << status;
    }
}

TEST(ProcessSupervisor, ProgramsGroupEndsWithItWithoutAListOfChildren) {
    // Without /proc only the program's own group can be killed; that must happen also when the
    // program ended by itself, leaving a process in the background.
    test::TempFolder temp;
    const fs::path backgroundPid = temp.path() / "background.pid";
    // The shell starts the sleep in the background, writes its id and ends at once, so the program
    // is over while its group still has a member. The texts are plain variables because the
    // argument list needs pointers to char that is not const.
    std::string shell = "/bin/sh", option = "-c", script = "sleep 100 & echo $! > '" + backgroundPid.string() + "'";
    char* arguments[] = {shell.data(), option.data(), script.data(), nullptr};
    int reports[2];
    // Close-on-exec keeps the writing end out of the shell and its sleep; a copy held there would
    // keep the read loop below waiting for the sleep's 100 s.
    ASSERT_EQ(::pipe2(reports, O_CLOEXEC), 0);
    const pid_t caller = ::getpid();
    const pid_t supervisor = ::fork();
    ASSERT_GE(supervisor, 0);
    if (supervisor == 0) {
        sigset_t all;
        sigfillset(&all);
        ::sigprocmask(SIG_SETMASK, &all, nullptr);  // as the supervisor program starts
        SupervisorStart start;
        start.arguments = arguments;
        start.environment = environ;
        start.caller = caller;
        start.reportFd = reports[1];
        start.childrenList = "/nonexistent/children";
        superviseProcessTree(start);
    }
    ::close(reports[1]);
    // The loop below ends when the last writing end is closed, which is why the parent gives up
    // its own first.
    std::vector<int> reported;
    int value = 0;
    while (::read(reports[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) reported.push_back(value);
    ::close(reports[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(supervisor, &status, 0), supervisor);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(reported, (std::vector<int>{kReportedStart, 0}));
    long background = 0;
    // The number stays 0 when the file is missing or empty, and the check below then stops the
    // test before a kill of process 0, which would hit the test's own group.
    std::ifstream(backgroundPid) >> background;
    ASSERT_GT(background, 0);
    const bool gone = becomesTrue([&] { return processIsGone(background); });
    EXPECT_TRUE(gone) << "the background process " << background << " still runs";
    if (!gone) ::kill(static_cast<pid_t>(background), SIGKILL);
}

TEST_F(RunProcess, StartsWithoutProcAndEndsTheProgramsGroup) {
    // In a chroot or a container without /proc the supervisor has no name in memory to start by.
    // The helper runs in a mount namespace of its own without /proc; this test still sees the
    // processes, whose ids it shares.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to unmount /proc in a mount namespace";
    const fs::path unshare = "/usr/bin/unshare";
    if (!fs::exists(unshare)) GTEST_SKIP() << "unshare is not installed (Debian package util-linux)";
    const fs::path home = temp.path() / "home";
    const auto withoutProc = [&](std::vector<std::string> command) {
        // After the script, sh takes the next word as $0 and the rest as "$@", so the command
        // passes through without being quoted again. exec replaces the shell, so the exit code is
        // the command's own.
        std::vector<std::string> arguments{"--mount", "/bin/sh", "-c", "umount -l /proc && exec \"$0\" \"$@\""};
        arguments.insert(arguments.end(), command.begin(), command.end());
        return test::runTool(unshare, arguments, temp.path(), {{"XDG_DATA_HOME", home.string()}});
    };
    // Tries the setup alone first, so that a machine that forbids it skips the test instead of
    // failing it.
    const test::ToolResult probe = withoutProc({child(), "exit", "0"});
    if (probe.exitCode != 0) GTEST_SKIP() << "cannot run a program without /proc here: " << probe.err;

    // The copy is made in Cache only where nobody else could change it there.
    struct Case {
        const char* name;
        fs::perms cache;
        const char* reported;
        bool started;
    };
    const Case cases[] = {
        {"private Cache", fs::perms::owner_all, "0\n", true},
        {"Cache others can write", fs::perms::all, "Could not start the process supervisor.\n", false},
    };
    const fs::path cache = home / "QRVtarnel" / "Cache";
    fs::create_directories(cache);
    for (const Case& c : cases) {
        // Set outright, since the mode of a new folder is narrowed by the umask, and the first
        // case's mode would otherwise carry over to the second.
        fs::permissions(cache, c.cache);
        const test::ToolResult run =
            withoutProc({child(), "run", logPath().string(), "/bin/sh", "-c", "sleep 100 & echo $!; exit 0"});
        EXPECT_EQ(run.out, c.reported) << c.name << ": " << run.err;
        long background = 0;
        std::ifstream(logPath()) >> background;
        if (background > 0) {
            const bool gone = becomesTrue([&] { return processIsGone(background); });
            EXPECT_TRUE(gone) << c.name << ": the background process " << background << " still runs";
            if (!gone) ::kill(static_cast<pid_t>(background), SIGKILL);
        }
        // The log's path is the same in both cases: in the second, an id left from the first would
        // count as a start, so the failed call must have emptied the log.
        EXPECT_EQ(background > 0, c.started) << c.name << ": " << readFile(logPath());
        std::vector<std::string> leftInCache;
        for (const fs::directory_entry& entry : fs::directory_iterator(cache))
            leftInCache.push_back(entry.path().filename().string());
        EXPECT_EQ(leftInCache, std::vector<std::string>{}) << c.name;
    }
}

TEST_F(RunProcess, LogThatIsALinkOrAFifoStartsNoChild) {
    const fs::path marker = temp.path() / "started";
    const fs::path precious = temp.path() / "precious.txt";
    writeFile(precious, "keep me");
    // Writing through the link would wipe the file it leads to; opening a FIFO for writing
    // normally waits for a reader, and none comes here. Both must be refused like a log that
    // cannot be made.
    const fs::path link = temp.path() / "link.log";
    fs::create_symlink(precious, link);
    const fs::path fifo = temp.path() / "fifo.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& log : {link, fifo}) {
        EXPECT_EQ(test::errorMessage([&] { runProcess(request({"touch", marker.string()}), log, {}, 60); }),
                  "Cannot create helper log.")
            << log;
    }
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(readFile(precious), "keep me");
}

TEST(ReadLogTail, FifoSaysSo) {
    test::TempFolder temp;
    const fs::path fifo = temp.path() / "fifo.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO with no writer blocks by default, so a reader that does not check the kind of
    // file would hang here.
    EXPECT_EQ(readLogTail(fifo, 350), "No process log available.");
}

// Sets the variables the data folder is found by, and puts them back afterwards.
class Environment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            // An unset variable is stored as nullopt, apart from one set to empty text, so
            // TearDown can remove it again instead of leaving it empty.
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) set(name.c_str(), value);
    }
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    test::TempFolder temp;
};

unsigned modeOf(const fs::path& path) {
    struct stat info {};
    // Keeps the permission bits with setuid, setgid and sticky and drops the file type. A path
    // that cannot be read gives 0, which equals no mode expected here, so a missing folder fails
    // the comparison.
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777u : 0u;
}

TEST_F(Environment, DataFolderIsCreatedPrivateUnderXdgDataHome) {
    const fs::path base = temp.path() / "a" / "b";
    set("XDG_DATA_HOME", base.string());
    const fs::path data = dataDirectory();
    EXPECT_EQ(data, base / "QRVtarnel");
    // The folders on the way, a and b, are included: the same call creates them, and they must be
    // closed to others as well. With a umask of 022 a plain mkdir would give 0755.
    for (const fs::path& folder : {temp.path() / "a", base, data, data / "Cache", data / "Exports", data / "Tools"}) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    }
    EXPECT_TRUE(fs::is_empty(data / "Exports"));

    // Existing folders keep their mode; deleted ones come back on the next call.
    fs::permissions(data / "Tools", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::remove_all(data / "Cache");
    writeFile(data / "Tools" / "ffmpeg", "tool");
    EXPECT_EQ(dataDirectory(), data);
    EXPECT_TRUE(fs::is_directory(data / "Cache"));
    // All for the owner (0700) plus read and search for the group (0050): the call must not put an
    // existing folder back to 0700.
    EXPECT_EQ(modeOf(data / "Tools"), 0750u);
    EXPECT_TRUE(fs::exists(data / "Tools" / "ffmpeg"));
}

TEST_F(Environment, DataFolderFallsBackToHome) {
    set("HOME", temp.path().string());
    const fs::path expected = temp.path() / ".local" / "share" / "QRVtarnel";
    // Unset, empty and relative count alike as no setting; the XDG rules ask for an absolute path.
    for (const std::optional<std::string>& xdg : {std::optional<std::string>(), std::optional<std::string>(""),
                                                  std::optional<std::string>("relative/data")}) {
        set("XDG_DATA_HOME", xdg);
        EXPECT_EQ(dataDirectory(), expected) << xdg.value_or("(unset)");
        EXPECT_TRUE(fs::is_directory(expected / "Cache"));
    }
    EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(Environment, FolderThatCannotBeMadeRaisesTheFileSystemError) {
    writeFile(temp.path() / "file", "x");
    set("XDG_DATA_HOME", (temp.path() / "file").string());
    EXPECT_THROW(dataDirectory(), fs::filesystem_error);

    set("XDG_DATA_HOME", (temp.path() / "ok").string());
    fs::create_directories(temp.path() / "ok" / "QRVtarnel");
    writeFile(temp.path() / "ok" / "QRVtarnel" / "Exports", "not a folder");
    EXPECT_THROW(dataDirectory(), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(temp.path() / "ok" / "QRVtarnel" / "Cache"));  // made before the failure
}

// ---- Who may change a path --------------------------------------------------------------------

// Nobody, as Debian numbers that user: another owner for tests that run as root.
constexpr uid_t kNobody = 65534;

// One entry a case makes below its base, in the order listed.
struct Made {
    std::string path;
    enum Kind { file, folder, link } kind;
    unsigned mode = 0;      // files and folders
    std::string target{};   // links: as written into the link; "@" stands for the base
    bool otherOwner = false;  // given to nobody (needs root)
    bool sharedGroup = false;  // given to a group another user is in
};

// One row: the entries to make, the path to ask about and the answer. An empty answer means that
// no entry is named as open to others; a named one may be the path itself, a folder above it or
// something a link leads to.
struct ChangeCase {
    const char* name;
    std::vector<Made> made;
    std::string checked;                  // relative to the base
    std::optional<std::string> expected;  // the entry named, relative to the base
    bool privateGroup = false;            // needs this user's group to have no other member
};

void make(const fs::path& base, const Made& m) {
    const fs::path where = base / m.path;
    if (m.kind == Made::folder) fs::create_directories(where);
    if (m.kind == Made::file) writeFile(where, "#!/bin/sh\n");
    // The mode is set after creation because the umask would narrow it. Links are left out:
    // permissions follows a link and would change its target instead.
    if (m.kind != Made::link) fs::permissions(where, static_cast<fs::perms>(m.mode));
    if (m.kind == Made::link)
        fs::create_symlink(m.target.starts_with("@") ? base.string() + m.target.substr(1) : m.target, where);
    if (m.otherOwner) {
        // lchown changes the link itself; chown would give away the file it leads to, which is
        // /bin/sh in one of the cases.
        EXPECT_EQ(::lchown(where.c_str(), kNobody, kNobody), 0) << where;
    }
    // value() throws when no such group exists, so a case that needs one has to be passed over
    // before it gets here.
    if (m.sharedGroup) test::giveToGroup(where, test::groupWithAnotherMember().value());
}

TEST(EntryOthersCanChange, ChecksTheEntryEveryFolderAboveAndWhereLinksLead) {
    using M = Made;
    // A sticky folder lets other users add entries but not rename or remove those of this user, so
    // a file below it is not reported, while the folder itself is when it is the entry asked
    // about. Entries are made in the order listed: "d/e" before "d" lets d be created along with
    // its child and opened to others afterwards.
    const std::vector<ChangeCase> cases = {
        {"a file of this user", {{"f", M::file, 0755}}, "f", std::nullopt},
        {"others may write the file", {{"f", M::file, 0757}}, "f", "f"},
        {"a group another user is in may write the file", {{"f", M::file, 0775, "", false, true}}, "f", "f"},
        {"this user's private group may write the file", {{"f", M::file, 0775}}, "f", std::nullopt, true},
        {"a group another user is in may write a folder above",
         {{"d", M::folder, 0775, "", false, true}, {"d/f", M::file, 0755}}, "d/f", "d"},
        {"this user's private group may write a folder above", {{"d", M::folder, 0775}, {"d/f", M::file, 0755}}, "d/f",
         std::nullopt, true},
        {"a sticky folder above that a group another user is in may write",
         {{"d", M::folder, 01775, "", false, true}, {"d/f", M::file, 0755}}, "d/f", std::nullopt},
        {"others may write the file, though the group is private", {{"f", M::file, 0777}}, "f", "f", true},
        {"others may write the folder itself, even sticky", {{"d", M::folder, 01777}}, "d", "d"},
        {"others may write a folder above", {{"d/e", M::folder, 0755}, {"d", M::folder, 0777}, {"d/e/f", M::file, 0755}},
         "d/e/f", "d"},
        {"a sticky folder above", {{"d", M::folder, 01777}, {"d/f", M::file, 0755}}, "d/f", std::nullopt},
        {"a path that ends back in a sticky folder", {{"d", M::folder, 01777}, {"d/e", M::folder, 0755}}, "d/e/..", "d"},
        {"nothing there", {}, "missing/f", std::nullopt},
        {"nothing there, below a folder others may write", {{"d", M::folder, 0777}}, "d/missing", "d"},
        {"a path through a file", {{"f", M::file, 0755}}, "f/x", std::nullopt},
        {"a link to a system program through a linked folder", {{"sh", M::link, 0, "/bin/sh"}}, "sh", std::nullopt},
        {"a link to a file others may write", {{"t", M::folder, 0755}, {"t/f", M::file, 0757}, {"l", M::link, 0, "@/t/f"}},
         "l", "t/f"},
        {"a link into a folder others may write",
         {{"t", M::folder, 0777}, {"t/f", M::file, 0755}, {"l", M::link, 0, "@/t/f"}}, "l", "t"},
        {"a relative link up and over",
         {{"a", M::folder, 0755}, {"t", M::folder, 0755}, {"t/f", M::file, 0755}, {"a/l", M::link, 0, "../t/f"}}, "a/l",
         std::nullopt},
        {"a relative link up into a folder others may write",
         {{"a", M::folder, 0755}, {"t", M::folder, 0777}, {"t/f", M::file, 0755}, {"a/l", M::link, 0, "../t/f"}}, "a/l",
         "t"},
        {"a link loop leads nowhere", {{"loop", M::link, 0, "@/loop"}}, "loop", std::nullopt},
        {"a dangling link", {{"l", M::link, 0, "@/none"}}, "l", std::nullopt},
        {"a file of another user", {{"f", M::file, 0755, "", true}}, "f", "f"},
        {"a link of another user", {{"l", M::link, 0, "/bin/sh", true}}, "l", "l"},
        {"a folder above of another user", {{"d", M::folder, 0755, "", true}, {"d/f", M::file, 0755}}, "d/f", "d"},
    };
    const bool sharedGroup = test::groupWithAnotherMember().has_value();
    const bool privateGroup = test::primaryGroupIsPrivate();
    for (const ChangeCase& c : cases) {
        // Cases the machine cannot set up are left out one by one, so the others still run without
        // root or a suitable group.
        const bool needsRoot = std::any_of(c.made.begin(), c.made.end(), [](const Made& m) { return m.otherOwner; });
        if (needsRoot && ::geteuid() != 0) continue;  // only root can give a file away
        const bool needsShared = std::any_of(c.made.begin(), c.made.end(), [](const Made& m) { return m.sharedGroup; });
        if ((needsShared && !sharedGroup) || (c.privateGroup && !privateGroup)) continue;
        test::TempFolder temp;
        for (const Made& m : c.made) make(temp.path(), m);
        const std::optional<fs::path> expected = c.expected ? std::optional(temp.path() / *c.expected) : std::nullopt;
        EXPECT_EQ(entryOthersCanChange(temp.path() / c.checked), expected) << c.name;
    }
    // The bases of these cases lie in the sticky temporary folder, below the root.
    EXPECT_EQ(entryOthersCanChange("/"), std::nullopt);
}

// Whether a group that may write a file of this user is the user's own, by its member list.
TEST(EntryOthersCanChange, GroupMayWriteOnlyWhenTheOwnerIsItsOnlyMember) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make groups";
    const std::optional<std::string> other = test::anotherUserName();
    ASSERT_TRUE(other.has_value());
    const std::string self = "root";
    struct GroupCase {
        const char* name;
        std::vector<std::string> members;
        bool changeable;
    };
    // In the last row the empty list does not name the owner either, so the group does not count
    // as the owner's own and the entry is reported.
    const std::vector<GroupCase> cases = {
        {"only the owner listed", {self}, false},
        {"the owner and another user listed", {self, *other}, true},
        {"only another user listed", {*other}, true},
        {"nobody in the group at all", {}, true},
    };
    for (const GroupCase& c : cases) {
        const test::ScratchGroup group(c.members);
        if (!group.gid()) GTEST_SKIP() << "groupadd cannot make groups here";
        const test::TempFolder temp;
        const fs::path folder = temp / "d", file = folder / "f";
        fs::create_directory(folder);
        writeFile(file, "#!/bin/sh\n");
        // 0775 gives write access to the group but not to others, so the answer depends on the
        // group alone.
        fs::permissions(file, static_cast<fs::perms>(0775));
        test::giveToGroup(file, *group.gid());
        EXPECT_EQ(entryOthersCanChange(file), c.changeable ? std::optional(file) : std::nullopt) << c.name;

        // The same group on a folder on the way.
        fs::permissions(file, static_cast<fs::perms>(0755));
        // The file was closed to the group just before, so the folder is the one entry left that
        // can be named.
        fs::permissions(folder, static_cast<fs::perms>(0775));
        test::giveToGroup(folder, *group.gid());
        EXPECT_EQ(entryOthersCanChange(file), c.changeable ? std::optional(folder) : std::nullopt) << c.name;
    }
}

// ---- Resource search --------------------------------------------------------------------------

struct Entry {
    std::string path;  // relative to the tree's base, which lies four folders above the program
    enum Kind { file, folder, link } kind = file;
    unsigned mode = 0;  // 0: the usual 0644 for files, 0755 for folders
    bool sharedGroup = false;  // given to a group another user is in
};

struct SearchCase {
    const char* name;
    std::vector<Entry> entries;
    std::optional<std::string> expected;  // relative to the base
};

TEST(ResourceSearch, FindsTheNearestTrustedScript) {
    const std::string s = "/orvimsplit.py";
    // The program lies in g3/g2/g1/bin, so bin, g1, g2 and g3 are searched, nearest first and
    // Resources before tools in each; the base itself is one folder too far. A candidate that
    // others could change is passed over and the search goes on. Sticky helps a folder above,
    // whose entries others cannot swap, but not the candidate itself, where others could still add
    // files.
    const std::vector<SearchCase> cases = {
        {"nothing anywhere", {}, std::nullopt},
        {"Resources before tools", {{"g3/g2/g1/bin/Resources" + s}, {"g3/g2/g1/bin/tools" + s}}, "g3/g2/g1/bin/Resources"},
        {"nearer folder first", {{"g3/g2/g1/tools" + s}, {"g3/g2/Resources" + s}}, "g3/g2/g1/tools"},
        {"three folders up", {{"g3/Resources" + s}}, "g3/Resources"},
        {"four folders up is too far", {{"Resources" + s}, {"tools" + s}}, std::nullopt},
        {"a folder counts", {{"g3/g2/g1/bin/Resources" + s, Entry::folder}}, "g3/g2/g1/bin/Resources"},
        {"a link counts", {{"g3/g2/g1/bin/tools" + s, Entry::link}}, "g3/g2/g1/bin/tools"},
        {"case matters", {{"g3/g2/g1/bin/resources" + s}, {"g3/g2/g1/bin/Tools" + s}}, std::nullopt},
        {"others may write the folder",
         {{"g3/g2/g1/bin/Resources", Entry::folder, 0777}, {"g3/g2/g1/bin/Resources" + s}, {"g3/g2/g1/bin/tools" + s}},
         "g3/g2/g1/bin/tools"},
        {"a group another user is in may write the folder",
         {{"g3/g2/g1/bin/tools", Entry::folder, 0775, true}, {"g3/g2/g1/bin/tools" + s}},
         std::nullopt},
        {"others may write the script", {{"g3/g2/g1/bin/Resources" + s, Entry::file, 0646}, {"g3/g2/Resources" + s}},
         "g3/g2/Resources"},
        {"a link to a script others may write",
         {{"g3/g2/g1/bin/tools" + s, Entry::link, 0666}, {"g3/g2/g1/tools" + s}},
         "g3/g2/g1/tools"},
        {"a link to a script in a folder others may write",
         {{"g3/g2/g1/bin/tools" + s, Entry::link}, {"targets", Entry::folder, 0777}, {"g3/g2/g1/tools" + s}},
         "g3/g2/g1/tools"},
        {"others may write a folder above",
         {{"g3/g2/g1", Entry::folder, 0777}, {"g3/g2/g1/bin/Resources" + s}, {"g3/g2/g1/tools" + s},
          {"g3/g2/Resources" + s}},
         "g3/g2/Resources"},
        {"a group another user is in may write a folder above",
         {{"g3", Entry::folder, 0775, true}, {"g3/g2/g1/bin/tools" + s}}, std::nullopt},
        {"a sticky folder above that others may write",
         {{"g3/g2", Entry::folder, 01777}, {"g3/g2/g1/bin/Resources" + s}},
         "g3/g2/g1/bin/Resources"},
        {"a sticky candidate that others may write",
         {{"g3/g2/g1/bin/Resources", Entry::folder, 01777}, {"g3/g2/g1/bin/Resources" + s}},
         std::nullopt},
    };
    const std::optional<gid_t> sharedGroup = test::groupWithAnotherMember();
    for (const SearchCase& c : cases) {
        if (!sharedGroup && std::any_of(c.entries.begin(), c.entries.end(), [](const Entry& e) { return e.sharedGroup; }))
            continue;
        test::TempFolder temp;
        const fs::path base = temp.path();
        const fs::path program = base / "g3" / "g2" / "g1" / "bin";
        fs::create_directories(program);
        // Modes are set outright here and below: with a umask of 002 new folders would be open to
        // the group, and the search could pass over them for that reason.
        for (const fs::path& f : {base / "g3", base / "g3" / "g2", base / "g3" / "g2" / "g1", program})
            fs::permissions(f, static_cast<fs::perms>(0755));
        for (const Entry& e : c.entries) {
            const fs::path where = base / e.path;
            fs::create_directories(where.parent_path());
            // This also resets a folder that an earlier entry had opened: in "others may write the
            // folder" Resources gets 0777 and falls back to 0755 when its script is made. The
            // second loop below applies the listed modes again.
            fs::permissions(where.parent_path(), static_cast<fs::perms>(0755));
            if (e.kind == Entry::folder) {
                fs::create_directories(where);
                fs::permissions(where, static_cast<fs::perms>(e.mode ? e.mode : 0755));
            } else if (e.kind == Entry::file) {
                writeFile(where, "print('split')\n");
                fs::permissions(where, static_cast<fs::perms>(e.mode ? e.mode : 0644));
            } else {
                // A link entry leads to a file in a separate folder, named by a hash of the
                // entry's path to keep the targets of different links apart. The entry's mode goes
                // to that target, since permissions set through the link would end there anyway.
                const fs::path target = base / "targets" / std::to_string(std::hash<std::string>{}(e.path));
                fs::create_directories(target.parent_path());
                fs::permissions(target.parent_path(), static_cast<fs::perms>(0755));
                writeFile(target, "print('split')\n");
                fs::permissions(target, static_cast<fs::perms>(e.mode ? e.mode : 0644));
                fs::create_symlink(target, where);
            }
        }
        // Modes of folders named by a later entry are applied last.
        for (const Entry& e : c.entries) {
            if (e.kind == Entry::folder && e.mode) fs::permissions(base / e.path, static_cast<fs::perms>(e.mode));
            if (e.sharedGroup) test::giveToGroup(base / e.path, *sharedGroup);
        }

        const std::optional<fs::path> found = findResourceDirectory(program);
        const std::optional<fs::path> expected =
            c.expected ? std::optional<fs::path>(base / *c.expected) : std::nullopt;
        EXPECT_EQ(found, expected) << c.name;
    }
    EXPECT_EQ(findResourceDirectory({}), std::nullopt);
}

TEST(ResourceSearch, FolderOwnedByAnotherUserIsPassedOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    test::TempFolder temp;
    const fs::path program = temp.path() / "bin";
    for (const char* folder : {"Resources", "tools"}) {
        fs::create_directories(program / folder);
        fs::permissions(program / folder, static_cast<fs::perms>(0755));
        writeFile(program / folder / "orvimsplit.py", "print('split')\n");
        fs::permissions(program / folder / "orvimsplit.py", static_cast<fs::perms>(0644));
    }
    ASSERT_EQ(::chown((program / "Resources").c_str(), 4242, 4242), 0);
    ASSERT_EQ(::chown((program / "tools" / "orvimsplit.py").c_str(), 4242, 4242), 0);
    EXPECT_EQ(findResourceDirectory(program), std::nullopt);
    ASSERT_EQ(::chown((program / "tools" / "orvimsplit.py").c_str(), 0, 0), 0);
    // Only the script was given back. Resources still belongs to another user, so tools is found
    // although it comes second.
    EXPECT_EQ(findResourceDirectory(program), program / "tools");

    // A folder above the candidates, given to another user, could swap them.
    ASSERT_EQ(::chown(program.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(findResourceDirectory(program), std::nullopt);
}

TEST(ResourceSearch, ProbeThatFailsOtherThanNotFoundRaises) {
    test::TempFolder temp;
    const fs::path program = temp.path() / "bin";
    fs::create_directories(program);
    fs::create_symlink(program / "Resources", program / "Resources");  // a loop, not a missing entry
    // Following the link fails because of the loop, which is not the same as a missing entry; the
    // error must be raised and not taken as nothing found.
    EXPECT_THROW(findResourceDirectory(program), fs::filesystem_error);
}

#endif  // _WIN32

}  // namespace
}  // namespace qrv
