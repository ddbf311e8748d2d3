// Whole renders of the render tool, run as a child process on short synthesised sources. Full
// renders are slow under the sanitizers, so there are few of them and their takes are short.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioIO.h"
#include "shared/Paths.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ToolRun.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The first `seconds` of a demo song at 44100 Hz.
StereoBuffer songStart(int which, double seconds) {
    StereoBuffer song = demoTrack(which, 44100.0);
    const auto frames = static_cast<std::size_t>(seconds * 44100.0);
    for (auto& channel : song.channels) channel.resize(frames);
    return song;
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// 16 bars at 200 BPM: a take of 19.2 s. Deck A plays alone, then both decks, then deck B restarts
// the loop it already plays. The sources are declared at 220 BPM, so their loops are short and
// slowed by only 1.1 (a stretch by at most twofold renders alike every time).
std::string takeScore(const std::string& cues = "cue 0 0 -1\ncue 16 1 2\ncue 34 1 2\ncue 48 -1 3\n") {
    return "QRV_KELDA_SCORE 1\nbpm 200\nkey 7 0\nbars 16\nquantize 1\ngains 90 80 100\n"
           "deck_a a.wav 220 0 0\ndeck_b b.wav 220 7 0\ndrums d.wav 220\n" +
           cues;
}

constexpr std::uint32_t kTakeFrames = 846720;  // round(4 * 16 * 60 * 44100 / 200)

class RenderTake : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sources = new test::TempFolder;
        // Four two-bar loops at 220 BPM take 8.73 s: the decks' sources give every loop.
        writeAudio(songStart(0, 9.0), (*sources / "a.wav").string());
        writeAudio(songStart(1, 9.0), (*sources / "b.wav").string());
        writeAudio(songStart(0, 4.0), (*sources / "d.wav").string());
    }
    static void TearDownTestSuite() {
        delete sources;
        sources = nullptr;
    }

    void SetUp() override {
        for (const char* name : {"a.wav", "b.wav", "d.wav"}) fs::copy_file(*sources / name, folder / name);
    }

    test::ToolResult render(const std::string& score, const std::string& output,
                            const std::map<std::string, std::string>& environment = {},
                            test::StandardOutput standardOutput = test::StandardOutput::Caught) const {
        writeFile(folder / "score.qrv", score);
        return test::runTool(test::builtProgram("QRVtarnel-render"), {"score.qrv", output}, folder.path(),
                             environment, standardOutput);
    }

    // Everything in the folder but the sources and the score.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            const std::string name = entry.path().filename().string();
            if (name != "a.wav" && name != "b.wav" && name != "d.wav" && name != "score.qrv") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    static test::TempFolder* sources;
    test::TempFolder folder;
};

test::TempFolder* RenderTake::sources = nullptr;

TEST_F(RenderTake, WavTakeHasTheScoresLengthAndRendersAlikeTwice) {
    const test::ToolResult first = render(takeScore(), "out.wav");
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.out, "OK 16 bars \xC2\xB7 out.wav\n");
    ASSERT_EQ(first.exitCode, 0);

    const std::string wav = readFile(folder / "out.wav");
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(wav, 24), 44100u);
    EXPECT_EQ(le32(wav, 40), kTakeFrames * 8u);
    EXPECT_EQ(wav.size(), 44u + kTakeFrames * 8u);

    const test::ToolResult second = render(takeScore(), "again.wav");
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_TRUE(readFile(folder / "again.wav") == wav) << "two renders of one score differ";
    EXPECT_EQ(leftovers(), (std::vector<std::string>{"again.wav", "out.wav"}));
}

TEST_F(RenderTake, Mp3TakeThroughTheSetUpEncoder) {
#ifdef _WIN32
    GTEST_SKIP() << "no Windows build of the MP3 encoder on this machine";
#endif
    const fs::path encoder = "/usr/bin/ffmpeg";
    if (!fs::exists(encoder)) GTEST_SKIP() << "no MP3 encoder installed (scripts/Orvimfetch.sh sets one up)";
    // A data folder of our own, with the encoder linked in as the setup script does.
    const test::TempFolder data;
    fs::create_directories(data / "QRVtarnel" / "Tools");
    fs::create_symlink(encoder, data / "QRVtarnel" / "Tools" / "ffmpeg");

    const test::ToolResult result = render(takeScore("cue 0 0 0\n"), "out.mp3", {{"XDG_DATA_HOME", data.path().string()}});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "OK 16 bars \xC2\xB7 out.mp3\n");
    ASSERT_EQ(result.exitCode, 0);
    const StereoBuffer take = readAudio((folder / "out.mp3").string());
    EXPECT_EQ(take.sampleRate, 44100.0);
    EXPECT_NEAR(static_cast<double>(take.frames()), kTakeFrames, 1152.0);
    EXPECT_EQ(leftovers(), std::vector<std::string>{"out.mp3"});
}

// Under a small address-space limit the sources load but the stretcher runs out of memory: the
// tool ends at once with the rebuild's failure rather than waiting out its time limit.
TEST_F(RenderTake, FailedLoopRebuildIsReportedWithItsMessage) {
#if defined(_WIN32)
    GTEST_SKIP() << "no address-space limit for a child on Windows";
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit a small address-space limit";
#endif
    writeFile(folder / "score.qrv", takeScore());
    const test::ToolResult result =
        test::runTool("/bin/sh", {"-c", "ulimit -v 102400 && exec \"$0\" \"$@\"",
                                  test::builtProgram("QRVtarnel-render").string(), "score.qrv", "out.wav"},
                      folder.path());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Error: std::bad_alloc\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A source shorter than one loop has no loop for its cues to play: the tool refuses the score
// before recording rather than rendering that deck as silence.
TEST_F(RenderTake, SourceTooShortForANamedLoopIsRefused) {
    struct Case {
        const char* file;
        int song;
        double seconds;
        const char* message;
    };
    // The score names deck A's loops 0 and 1 and deck B's loops 2 and 3.
    const Case cases[] = {
        {"a.wav", 0, 0.2, "Deck A's source is too short for loop 0.\n"},
        {"b.wav", 1, 2.0, "Deck B's source is too short for loop 2.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove(folder / c.file);
        writeAudio(songStart(c.song, c.seconds), (folder / c.file).string());
        const test::ToolResult result = render(takeScore(), "out.wav");
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        fs::remove(folder / c.file);
        fs::copy_file(*sources / c.file, folder / c.file);
    }
}

// Each deck's loop n is bars 2n to 2n + 2 of its source: a cue naming a loop that ends past the
// source is refused, rather than played as an earlier part of the source.
TEST_F(RenderTake, LoopEndingPastTheSourceIsRefused) {
    struct Case {
        const char* file;
        int song;
        double seconds;  // at 120 BPM a loop is 4 s
        const char* cues;
        const char* message;  // empty: the take is rendered
    };
    const Case cases[] = {
        {"a.wav", 0, 4.0, "cue 0 1 0\n", "Deck A's source is too short for loop 1.\n"},
        {"a.wav", 0, 12.0, "cue 0 3 0\n", "Deck A's source is too short for loop 3.\n"},
        {"b.wav", 1, 12.0, "cue 0 0 -1\ncue 16 0 3\n", "Deck B's source is too short for loop 3.\n"},
        {"a.wav", 0, 12.0, "cue 0 2 0\n", ""},  // the last loop ends where the source does
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.cues);
        fs::remove(folder / c.file);
        writeAudio(songStart(c.song, c.seconds), (folder / c.file).string());
        const std::string score = "QRV_KELDA_SCORE 1\nbpm 200\nkey 7 0\nbars 16\nquantize 1\ngains 90 80 100\n"
                                  "deck_a a.wav 120 0 0\ndeck_b b.wav 120 7 0\ndrums d.wav 220\n" +
                                  std::string(c.cues);
        const test::ToolResult result = render(score, "out.wav");
        EXPECT_EQ(result.err, c.message);
        if (*c.message != '\0') {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
        } else {
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_EQ(leftovers(), std::vector<std::string>{"out.wav"});
        }
        fs::remove(folder / "out.wav");
        fs::remove(folder / c.file);
        fs::copy_file(*sources / c.file, folder / c.file);
    }
}

// The staging folder and the take inside it hold the output's name twice. An output whose path
// leaves no room for that is refused before anything is rendered, and nothing is made.
TEST_F(RenderTake, OutputPathWithoutRoomForTheStagingNamesIsRefusedAtOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "under Wine the host's limit on a path binds, not Windows' own; the test of the output "
                    "placement checks the Windows limit";
#else
    // A 245-byte name in a folder whose path is 3640 bytes: 3886 bytes, well within the limit.
    fs::path deep;
    while (deep.native().size() + 201 < 3640 - 100) deep /= std::string(200, 'd');
    deep /= std::string(3640 - deep.native().size() - 1, 'e');
    ASSERT_EQ(deep.native().size(), 3640u);
    fs::create_directories(folder.path() / deep);
    const std::string name = std::string(241, 'n') + ".wav";
    const test::ToolResult result = render(takeScore(), pathToUtf8(deep / name));
    EXPECT_EQ(result.err, "The output path is too long; choose a shorter folder or file name.\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(fs::is_empty(folder.path() / deep));
#endif
}

#ifndef _WIN32
// Whether a process still runs whose command line holds `text`.
bool processMentions(const std::string& text) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (test::readFileBytes(entry.path() / "cmdline").find(text) != std::string::npos) return true;
    }
    return false;
}

#endif

// Ctrl+C, SIGTERM or SIGHUP while the take is being encoded: the tool removes its staging folder
// and the take's WAV and log in Cache, the encoder ends, and the tool ends by that same signal.
TEST_F(RenderTake, InterruptedRenderRemovesWhatItMadeAndEndsByTheSignal) {
#ifdef _WIN32
    GTEST_SKIP() << "console control events cannot be sent to a child reliably under Wine";
#else
    const test::ScopedDataHome data;
    const fs::path encoding = data.home() / "encoding";
    const fs::path hold = data.home() / "hold";
    // An encoder that runs until it is killed, once the staging folder and Cache hold the take.
    test::FakeTool().touch(encoding).waitWhileExists(hold).install(data.tools() / "ffmpeg");
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        writeFile(hold, "");
        fs::remove(encoding);
        writeFile(folder / "score.qrv", takeScore("cue 0 0 0\n"));
        test::StartedTool tool(test::builtProgram("QRVtarnel-render"), {"score.qrv", "out.mp3"}, folder.path());
        ASSERT_TRUE(test::eventually([&] { return fs::exists(encoding) || !tool.running(); }, std::chrono::seconds(600)));
        ASSERT_TRUE(tool.running()) << tool.wait().err;
        // What the render has made by now, so the test shows it goes.
        ASSERT_EQ(leftovers().size(), 1u);
        EXPECT_TRUE(leftovers()[0].starts_with(".out.mp3.render-")) << leftovers()[0];
        ASSERT_EQ(std::distance(fs::directory_iterator(data.cache()), fs::directory_iterator()), 2);

        ::kill(tool.processId(), signal);
        const test::ToolResult result = tool.wait();
        EXPECT_EQ(result.exitCode, 128 + signal);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        EXPECT_TRUE(fs::is_empty(data.cache()));
        EXPECT_TRUE(test::eventually([&] { return !processMentions(pathToUtf8(data.tools())); }, std::chrono::seconds(10)))
            << "the encoder still runs";
        fs::remove(hold);  // ends an encoder left running, whatever the outcome
    }
#endif
}

TEST_F(RenderTake, SuccessLineThatCannotBeWrittenIsAFailure) {
    std::vector<test::StandardOutput> outputs = {test::StandardOutput::ClosedPipe};
#ifndef _WIN32
    outputs.push_back(test::StandardOutput::FullDevice);
#endif
    for (const test::StandardOutput output : outputs) {
        const std::string name = output == test::StandardOutput::ClosedPipe ? "closed-pipe.wav" : "full-device.wav";
        const test::ToolResult result = render(takeScore("cue 0 0 0\n"), name, {}, output);
        EXPECT_EQ(result.exitCode, 1) << name;
        EXPECT_EQ(result.err, "Could not write the result line to standard output.\n") << name;
        // The take was placed before the line failed, and stays.
        EXPECT_EQ(readFile(folder / name).size(), 44u + kTakeFrames * 8u) << name;
    }
}

TEST_F(RenderTake, LongestOutputNameLeavesRoomForTheStagingNames) {
    const std::string name = test::longestFileNames(".wav")[2];  // of U+1F3B5
    const test::ToolResult result = render(takeScore("cue 0 0 0\n"), name);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "OK 16 bars \xC2\xB7 " + name + "\n");
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_EQ(test::readFileBytes(folder.path() / fileSystemPath(name)).size(), 44u + kTakeFrames * 8u);
    // The sources, the score and the take: no staging folder is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 5);
}

TEST_F(RenderTake, FailureLeavesNothingAtTheOutput) {
    writeFile(folder / "b.wav", "not audio");  // deck B's source cannot be decoded
    const test::ToolResult result = render(takeScore(), "out.wav");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Could not prepare all three tracks. Check the sources and their BPM.\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qrv
