// The render tool's command line, score reader and output checks, run as a child process. None of
// these cases gets as far as the engine: a score that passes is paired with an output name the
// tool refuses, which it checks only after the whole score has been read.
#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TestFiles.h"
#include "tests/support/ToolRun.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;

// Ends in its own newline because the command line cases compare it with the whole of stderr. The
// messages below have none: a case adds the newline itself, or verdict() strips it from what the
// tool printed.
const std::string kUsage = "Usage: QRVtarnel-render score.qrv output.wav|output.mp3\n";
const std::string kSize = "Choose a local score under 16 KB.";
const std::string kField = "Missing score field or fields out of order.";
const std::string kVersion = "Unsupported score version.";
const std::string kClock = "Invalid score clock, key or take length.";
const std::string kGain = "Gain must be 0 to 100.";
const std::string kTrack = "Invalid source path, BPM or key.";
const std::string kMissing = "A score source audio file is missing.";
const std::string kCue = "Invalid or unordered cue.";
const std::string kFirstCue = "The first cue must start at beat 0.";
const std::string kExtension = "Output must end in .wav or .mp3.";
const std::string kNewOutput = "Choose a new output filename.";
const std::string kNotUtf8 = "The file path is not valid UTF-8 text.";

// What a score that passed every check leads to when the output name is refused.
const std::string kPassed = kExtension;

// Windows file names cannot hold a double quote.
#ifdef _WIN32
constexpr bool kNamesMayHoldQuotes = false;
#else
// Chooses the outcome of the one case whose source name contains double quotes: found where such a
// file can be made, missing where it cannot.
constexpr bool kNamesMayHoldQuotes = true;
#endif

// Replaces any earlier content, so a test can write the same score name again and again. Binary
// mode matters for the size limit: in text mode Windows would store each newline as two bytes and
// a score of exactly 16384 bytes would grow.
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A path as a score writes it in double quotes: a backslash or a double quote in it escaped.
std::string quotedScorePath(const fs::path& path) {
    std::string quoted = "\"";
    for (char c : path.string()) {
        // For example, say "hi".wav becomes "say \"hi\".wav". Windows separators need the same
        // treatment, since the reader drops a single backslash inside quotes and would then look
        // for another path.
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// A valid score, one line per row of its reading order, that each case edits.
struct ScoreLines {
    // The fields hold no newline of their own, except cues; text() puts one after each of the
    // others.
    std::string header = "QRV_KELDA_SCORE 1";
    std::string bpm = "bpm 120";
    std::string key = "key 9 1";
    // 16 bars of 4 beats make 64 beats, so cue beats 0 to 63 are inside the take and 64 is not.
    std::string bars = "bars 16";
    std::string quantize = "quantize 1";
    std::string gains = "gains 80 70 90";
    // Path, tempo, key and mode. The drums line has only a path and a tempo. The three files named
    // here are the ones SetUp() creates.
    std::string deckA = "deck_a a.wav 120 0 0";
    std::string deckB = "deck_b b.wav 100 7 1";
    std::string drums = "drums d.wav 90";
    // Each cue is a beat followed by two slots, and a slot may be -1 to 3. Beats must rise from
    // one cue to the next, starting at 0.
    std::string cues = "cue 0 0 -1\ncue 8 1 2\n";

    // A field set to empty still leaves its newline, so the "empty score" case is nine newlines
    // and not a file of zero bytes.
    std::string text() const {
        return header + "\n" + bpm + "\n" + key + "\n" + bars + "\n" + quantize + "\n" + gains + "\n" + deckA + "\n" +
               deckB + "\n" + drums + "\n" + cues;
    }
};

// Each test gets a new fixture and so a folder of its own. The tool is started with that folder,
// which is why scores, sources and outputs can be given as bare names.
class RenderTool : public ::testing::Test {
protected:
    void SetUp() override {
        // Empty files are enough: the reader wants the sources to exist, and the output name is
        // refused before anything would decode them.
        for (const char* name : {"a.wav", "b.wav", "d.wav"}) writeFile(folder / name, "");
    }

    test::ToolResult run(const std::vector<std::string>& arguments) const {
        return test::runTool(test::builtProgram("QRVtarnel-render"), arguments, folder.path());
    }

    // Writes the score and renders it to a name the tool refuses; returns the message printed.
    std::string verdict(const std::string& scoreText, const std::string& scoreName = "score.qrv") const {
        writeFile(folder / scoreName, scoreText);
        const test::ToolResult result = run({scoreName, "out.txt"});
        // Exit code 1 is right for a faulty score and for a passing one alike, because out.txt is
        // refused in the end. Only the message tells the two apart. These checks are EXPECT
        // because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        // Tests for empty first, as back() on an empty string is undefined. The prefix keeps an
        // unterminated message from matching an expected one, while the failure still shows its
        // text.
        if (result.err.empty() || result.err.back() != '\n') return "(no line) " + result.err;
        // Removes just the final newline, so a second line of output would stay in the result and
        // fail the comparison.
        return result.err.substr(0, result.err.size() - 1);
    }

    test::TempFolder folder;
};

// ---- Command line ---------------------------------------------------------------------------------

TEST_F(RenderTool, CommandLineTakesExactlyScoreAndOutput) {
    writeFile(folder / "score.qrv", ScoreLines{}.text());
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string err;
    };
    // The number of arguments is judged first. A lone --help succeeds, a lone -h is merely one
    // argument too few, and --help followed by an output is taken as the name of a score, which
    // does not exist. Usage goes to stderr even when it was asked for.
    const std::vector<Case> cases = {
        {{}, 2, kUsage},
        {{"score.qrv", "out.wav", "extra"}, 2, kUsage},
        {{"--help"}, 0, kUsage},
        {{"-h"}, 2, kUsage},
        {{"score.qrv"}, 2, kUsage},
        {{"--help", "out.wav"}, 1, kSize + "\n"},
    };
    for (const Case& c : cases) {
        const test::ToolResult result = run(c.arguments);
        // The first case has no arguments, so front() may not be called on it.
        const std::string label = c.arguments.empty() ? "(none)" : c.arguments.front();
        EXPECT_EQ(result.exitCode, c.exitCode) << label << " / " << c.arguments.size();
        EXPECT_EQ(result.err, c.err) << label << " / " << c.arguments.size();
        EXPECT_EQ(result.out, "") << label;
    }
}

// ---- Score: the file itself -----------------------------------------------------------------------

TEST_F(RenderTool, ScoreMustBeALocalFileOfAtMost16KB) {
    std::string exact = ScoreLines{}.text();
    // Pads with trailing spaces, which the reader ignores after the last cue. The default score is
    // under 200 bytes, so the subtraction cannot wrap.
    exact.append(16384 - exact.size(), ' ');
    EXPECT_EQ(verdict(exact), kPassed);
    // One byte more, 16385, is refused: the limit includes 16384 itself.
    EXPECT_EQ(verdict(exact + " "), kSize);

    // A missing file, an impossible path and a folder share the message for an oversized score.
    EXPECT_EQ(run({"nothing-here.qrv", "out.txt"}).err, kSize + "\n");
    EXPECT_EQ(run({"a.wav/score.qrv", "out.txt"}).err, kSize + "\n");  // a file where a folder should be
    fs::create_directory(folder / "folder.qrv");
    EXPECT_EQ(run({"folder.qrv", "out.txt"}).err, kSize + "\n");
}

#ifdef _WIN32
TEST_F(RenderTool, ScoreHeldByAnotherProgramIsRefusedWithTheSystemsReason) {
    // Held open here without sharing, as another program may hold a file.
    writeFile(folder / "locked.qrv", ScoreLines{}.text());
    // The third argument is the share mode; 0 makes other attempts to open the file fail until the
    // handle is closed.
    const HANDLE held = ::CreateFileW((folder / "locked.qrv").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Must run while the handle is open. The handle is closed before the checks that follow, so
    // none of them can leave the file locked.
    const test::ToolResult result = run({"locked.qrv", "out.txt"});
    ::CloseHandle(held);
    EXPECT_EQ(result.exitCode, 1);
    // The middle of the message is the system's own text, which varies with the system and its
    // language, so only the start and the end are compared.
    EXPECT_TRUE(result.err.starts_with("Could not read the score locked.qrv: ")) << result.err;
    EXPECT_TRUE(result.err.ends_with(".\n")) << result.err;
    // The same file passes once released, which shows that the lock alone caused the refusal.
    EXPECT_EQ(run({"locked.qrv", "out.txt"}).err, kPassed + "\n");
}
#endif

// ---- Score: reading order and checks --------------------------------------------------------------

struct ScoreCase {
    const char* name;
    // A plain function pointer, which the table's lambdas convert to because they capture nothing.
    void (*edit)(ScoreLines&);
    std::string expected;
};

TEST_F(RenderTool, ScoreTableOfFaults) {
    // Some outcomes follow from reading word by word. "1.0" gives version 1 and leaves ".0" where
    // bpm is due, hence a field fault. "16quantize" gives 16 and then the keyword, so it passes.
    // Extra numbers on the drums line are met where a cue is due. A gain in letters counts as a
    // clock fault, and only a gain that is a number out of range gets the gain message. A lone cue
    // at beat 4 fails the first-cue check, but with a cue at 2 after it the order fault wins.
    const std::vector<ScoreCase> cases = {
        {"valid", [](ScoreLines&) {}, kPassed},
        {"header in lower case", [](ScoreLines& s) { s.header = "qrv_kelda_score 1"; }, kField},
        {"word before header", [](ScoreLines& s) { s.header = "score QRV_KELDA_SCORE 1"; }, kField},
        {"bpm in capitals", [](ScoreLines& s) { s.bpm = "BPM 120"; }, kField},
        {"keywords out of order", [](ScoreLines& s) { std::swap(s.bars, s.quantize); }, kField},
        {"empty score", [](ScoreLines& s) { s = ScoreLines{"", "", "", "", "", "", "", "", "", ""}; }, kField},
        {"version 2", [](ScoreLines& s) { s.header = "QRV_KELDA_SCORE 2"; }, kVersion},
        {"version in letters", [](ScoreLines& s) { s.header = "QRV_KELDA_SCORE one"; }, kVersion},
        {"version with a fraction", [](ScoreLines& s) { s.header = "QRV_KELDA_SCORE 1.0"; }, kField},
        {"tempo 40", [](ScoreLines& s) { s.bpm = "bpm 40"; }, kPassed},
        {"tempo 220", [](ScoreLines& s) { s.bpm = "bpm 220"; }, kPassed},
        {"tempo 39.99", [](ScoreLines& s) { s.bpm = "bpm 39.99"; }, kClock},
        {"tempo 220.01", [](ScoreLines& s) { s.bpm = "bpm 220.01"; }, kClock},
        {"tempo with exponent", [](ScoreLines& s) { s.bpm = "bpm 1.2e2"; }, kPassed},
        {"tempo overflowing", [](ScoreLines& s) { s.bpm = "bpm 1e999"; }, kField},
        {"tempo in letters", [](ScoreLines& s) { s.bpm = "bpm fast"; }, kField},
        {"bars 8", [](ScoreLines& s) { s.bars = "bars 8"; }, kClock},
        {"bars 48", [](ScoreLines& s) { s.bars = "bars 48"; }, kClock},
        {"bars 64", [](ScoreLines& s) { s.bars = "bars 64"; }, kPassed},
        {"key 12", [](ScoreLines& s) { s.key = "key 12 0"; }, kClock},
        {"mode 2", [](ScoreLines& s) { s.key = "key 0 2"; }, kClock},
        {"quantize 2", [](ScoreLines& s) { s.quantize = "quantize 2"; }, kClock},
        {"gains 100 0 100", [](ScoreLines& s) { s.gains = "gains 100 0 100"; }, kPassed},
        {"gain 101", [](ScoreLines& s) { s.gains = "gains 100 101 100"; }, kGain},
        {"gain -1", [](ScoreLines& s) { s.gains = "gains 100 100 -1"; }, kGain},
        {"gain in letters", [](ScoreLines& s) { s.gains = "gains 100 loud 100"; }, kClock},
        {"clock fault before gain fault", [](ScoreLines& s) { s.bars = "bars 8"; s.gains = "gains 101 0 0"; }, kClock},
        {"deck tempo 39", [](ScoreLines& s) { s.deckA = "deck_a a.wav 39 0 0"; }, kTrack},
        {"deck key 12", [](ScoreLines& s) { s.deckB = "deck_b b.wav 120 12 0"; }, kTrack},
        {"deck mode 2", [](ScoreLines& s) { s.deckB = "deck_b b.wav 120 0 2"; }, kTrack},
        {"deck line without mode", [](ScoreLines& s) { s.deckA = "deck_a a.wav 120 0"; }, kTrack},
        {"drums tempo in letters", [](ScoreLines& s) { s.drums = "drums d.wav fast"; }, kTrack},
        {"empty quoted path", [](ScoreLines& s) { s.deckA = "deck_a \"\" 120 0 0"; }, kTrack},
        {"unclosed quote", [](ScoreLines& s) { s.cues = ""; s.drums = "drums \"d.wav 90"; }, kTrack},
        {"unclosed quote ending in backslash", [](ScoreLines& s) { s.cues = ""; s.drums = "drums \"d.wav\\"; }, kTrack},
        {"source missing", [](ScoreLines& s) { s.deckB = "deck_b nothing.wav 120 0 0"; }, kMissing},
        {"source is a folder", [](ScoreLines& s) { s.deckB = "deck_b . 120 0 0"; }, kMissing},
        {"deck A fault before deck B fault", [](ScoreLines& s) { s.deckA = "deck_a a.wav 300 0 0"; s.deckB = "deck_b x.wav 120 0 0"; }, kTrack},
        {"source not UTF-8", [](ScoreLines& s) { s.deckA = "deck_a \xff.wav 120 0 0"; }, kNotUtf8},
        {"key and mode on the drums line", [](ScoreLines& s) { s.drums = "drums d.wav 90 0 0"; }, kCue},
        {"no cues", [](ScoreLines& s) { s.cues = ""; }, kFirstCue},
        {"first cue at beat 4", [](ScoreLines& s) { s.cues = "cue 4 0 0"; }, kFirstCue},
        {"first cue at 4, then out of order", [](ScoreLines& s) { s.cues = "cue 4 0 0 cue 2 0 0"; }, kCue},
        {"two cues at one beat", [](ScoreLines& s) { s.cues = "cue 0 0 0 cue 0 1 1"; }, kCue},
        {"beat 63 of 16 bars", [](ScoreLines& s) { s.cues = "cue 0 0 0 cue 63 1 1"; }, kPassed},
        {"beat 64 of 16 bars", [](ScoreLines& s) { s.cues = "cue 0 0 0 cue 64 1 1"; }, kCue},
        {"negative beat", [](ScoreLines& s) { s.cues = "cue -1 0 0"; }, kCue},
        {"slots -1 and 3", [](ScoreLines& s) { s.cues = "cue 0 -1 3 cue 4 3 -1"; }, kPassed},
        {"slot -2", [](ScoreLines& s) { s.cues = "cue 0 -2 0"; }, kCue},
        {"slot 4", [](ScoreLines& s) { s.cues = "cue 0 0 4"; }, kCue},
        {"cue with two numbers", [](ScoreLines& s) { s.cues = "cue 0 0"; }, kCue},
        {"cue in capitals", [](ScoreLines& s) { s.cues = "CUE 0 0 0"; }, kCue},
        {"stray word after the cues", [](ScoreLines& s) { s.cues = "cue 0 0 0\ncue 8 1 1\nend\n"; }, kCue},
        {"tabs and carriage returns", [](ScoreLines& s) { s.cues = "cue\t0\t0\t0\r\ncue 8 1 1\r\n"; }, kPassed},
        {"numbers glued to a word", [](ScoreLines& s) { s.bars = "bars 16quantize"; s.quantize = "1"; }, kPassed},
    };
    for (const ScoreCase& c : cases) {
        // Starts from a valid score each time, so a case carries only its own edit and nothing
        // from the case before.
        ScoreLines lines;
        c.edit(lines);
        EXPECT_EQ(verdict(lines.text()), c.expected) << c.name;
    }
}

// ---- Score: source paths ----------------------------------------------------------------------------

TEST_F(RenderTool, QuotedPathsKeepSpacesAndTakeBackslashesAsEscapes) {
    writeFile(folder / "my song.wav", "");
    // "back\slash.wav": a name with a backslash, or on Windows "slash.wav" in the folder "back".
    const fs::path backslashed = folder / "back\\slash.wav";
    // Where a backslash is an ordinary character the parent is the test folder itself and nothing
    // is made; on Windows this creates "back".
    fs::create_directories(backslashed.parent_path());
    writeFile(backslashed, "");
    // On Windows the stream fails to open and no file appears, without an exception; the case
    // below then expects a missing source.
    writeFile(folder / "say \"hi\".wav", "");
    // What follows "drums" on the drum line, and the outcome.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"my song.wav\" 90", kPassed},
        {"my song.wav 90", kTrack},                // "song.wav" is then read as the tempo
        {"\"back\\slash.wav\" 90", kMissing},     // the single backslash is dropped
        {"\"back\\\\slash.wav\" 90", kPassed},    // a doubled one stands for itself
        {"back\\slash.wav 90", kPassed},           // a plain word keeps it
        {"\"say \\\"hi\\\".wav\" 90", kNamesMayHoldQuotes ? kPassed : kMissing},  // escaped quotes
        {"\"d.wav\"90", kPassed},                  // the closing quote ends the path
    };
    for (const auto& [tail, expected] : cases) {
        ScoreLines lines;
        lines.drums = "drums " + tail;
        EXPECT_EQ(verdict(lines.text()), expected) << tail;
    }
}

TEST_F(RenderTool, RelativeSourcesAreLookedUpBesideTheScore) {
    fs::create_directory(folder / "sub");
    // Decks B and the drums are present in both folders, so the outcome depends on deck A alone.
    for (const char* name : {"b.wav", "d.wav", "only-beside.wav"}) writeFile(folder / "sub" / name, "");
    writeFile(folder / "only-here.wav", "");

    ScoreLines beside;
    beside.deckA = "deck_a only-beside.wav 120 0 0";
    // The tool still runs in the parent folder, where only-beside.wav does not exist, so it can be
    // found only by way of the score's folder.
    EXPECT_EQ(verdict(beside.text(), "sub/score.qrv"), kPassed);

    ScoreLines here;
    here.deckA = "deck_a only-here.wav 120 0 0";
    // The reverse: the file is in the folder the tool runs in but not beside the score, and there
    // is no falling back to it.
    EXPECT_EQ(verdict(here.text(), "sub/score.qrv"), kMissing);

    ScoreLines absolute;
    // Quoted because the temporary folder's path may hold spaces or, on Windows, backslashes.
    absolute.deckA = "deck_a " + quotedScorePath(folder / "only-here.wav") + " 120 0 0";
    EXPECT_EQ(verdict(absolute.text(), "sub/score.qrv"), kPassed);

    // A score named without a folder looks in the current folder.
    EXPECT_EQ(verdict(here.text(), "score.qrv"), kPassed);
}

// ---- Output path ------------------------------------------------------------------------------------

TEST_F(RenderTool, OutputMustBeANewWavOrMp3Name) {
    writeFile(folder / "score.qrv", ScoreLines{}.text());
    writeFile(folder / "taken.wav", "RIFF");
    writeFile(folder / "empty.mp3", "");
    fs::create_directory(folder / "folder.wav");
    // The extension must be in lower case, come last and follow a name. An existing entry is
    // refused whatever it is: a file with content, an empty one or a folder. No case uses an
    // acceptable new name, as that would start a real render.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"out.WAV", kExtension}, {"out.Mp3", kExtension}, {"out", kExtension},      {".wav", kExtension},
        {"out.wav.txt", kExtension}, {"taken.wav", kNewOutput}, {"empty.mp3", kNewOutput},
        {"folder.wav", kNewOutput},
    };
    for (const auto& [output, expected] : cases) {
        const test::ToolResult result = run({"score.qrv", output});
        EXPECT_EQ(result.exitCode, 1) << output;
        EXPECT_EQ(result.err, expected + "\n") << output;
        EXPECT_EQ(result.out, "") << output;
    }
    // Still the four bytes of "RIFF": the refusal did not truncate the file.
    EXPECT_EQ(fs::file_size(folder / "taken.wav"), 4u);
}

TEST_F(RenderTool, ScoreFaultIsReportedBeforeOutputFault) {
    ScoreLines lines;
    lines.bars = "bars 8";
    writeFile(folder / "score.qrv", lines.text());
    writeFile(folder / "taken.wav", "");
    // Both outputs are faulty in different ways, yet the score's fault is the one reported each
    // time.
    EXPECT_EQ(run({"score.qrv", "taken.wav"}).err, kClock + "\n");
    EXPECT_EQ(run({"score.qrv", "out.txt"}).err, kClock + "\n");
}

// ---- POSIX file kinds: permissions, a FIFO and a dangling link (Wine makes no FIFO or link) -----------
#ifndef _WIN32

TEST_F(RenderTool, ScoreThatCannotBeOpenedReadsAsMissingFields) {
    // The superuser could read the file despite its permissions, and the score would then pass.
    if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the superuser";
    writeFile(folder / "locked.qrv", ScoreLines{}.text());
    fs::permissions(folder / "locked.qrv", fs::perms::none);
    // The size can be had without read permission on the file, so that check passes; the read then
    // yields no text and the first field is missing.
    EXPECT_EQ(run({"locked.qrv", "out.txt"}).err, kField + "\n");
}

TEST_F(RenderTool, FifoScoreIsRefusedWithoutWaitingForAWriter) {
    // Opening a FIFO to read normally blocks until a writer opens it, and none does here. The tool
    // has to judge the kind of file before opening it, or this run would hang.
    ASSERT_EQ(::mkfifo((folder / "pipe.qrv").c_str(), 0600), 0);
    EXPECT_EQ(run({"pipe.qrv", "out.txt"}).err, kSize + "\n");
}

TEST_F(RenderTool, DanglingLinkIsNoNewOutputName) {
    writeFile(folder / "score.qrv", ScoreLines{}.text());
    // A check that follows links would find nothing at the target and take the name as free; the
    // link itself has to be looked at.
    fs::create_symlink("nowhere.wav", folder / "dangling.wav");
    const test::ToolResult result = run({"score.qrv", "dangling.wav"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, kNewOutput + "\n");
    // Writing through the link would have created its target.
    EXPECT_FALSE(fs::exists(folder / "nowhere.wav"));
}

#endif  // _WIN32

}  // namespace
}  // namespace qrv
