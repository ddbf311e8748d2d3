// The Standard MIDI File writer: exact bytes, validation, and replacing files safely.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/MidiGenerator.h"
#include "analysis/MidiParts.h"
#include "shared/Paths.h"
#include "tests/support/TestFiles.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Binary mode keeps the bytes exact where text mode would translate line ends. A file that cannot
// be opened gives an empty vector, so a missing output shows up as a mismatch instead of an error
// here.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the path held. The stream closes on return, so the contents are complete
// before a test calls the writer.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class MidiFileTest : public ::testing::Test {
protected:
    fs::path path(const std::string& name) const { return folder_ / name; }
    // Sorted because directory iteration has no fixed order. The listing does not descend into
    // subfolders, so a folder shows up as a single name.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempFolder temp_;
    // Initialised from temp_, so it has to stay declared after it: members are constructed in
    // declaration order.
    fs::path folder_ = temp_.path();
};

// The default of one bar at 120 BPM lasts 4 beats, or 1920 ticks at 480 ticks per beat. Note
// positions and lengths are given in beats.
MidiPattern onePattern(std::vector<MidiNote> notes, int bars = 1, double bpm = 120.0) {
    MidiPattern p;
    p.name = "x";
    p.bpm = bpm;
    p.bars = bars;
    p.notes = std::move(notes);
    return p;
}

// Channel events with absolute ticks, and the end-of-track tick, read back from a file.
struct ParsedEvent {
    // The absolute tick, not the delta stored in the file, so expected lists can be read without
    // adding up. The defaulted comparison is what lets whole event vectors be compared at once.
    std::uint32_t tick;
    std::uint8_t status, data1, data2;
    bool operator==(const ParsedEvent&) const = default;
};
struct ParsedTrack {
    std::string name;
    std::uint32_t tempo = 0;
    std::vector<ParsedEvent> events;
    std::uint32_t endTick = 0;
};

// Reads only what these tests need: a single track whose channel events each carry their own
// status byte and two data bytes. Running status or one-data-byte messages would throw it out of
// step. Reads of single bytes go through at(), so a truncated track throws instead of running past
// the buffer.
ParsedTrack parse(const Bytes& b) {
    ParsedTrack t;
    // Skips the 14-byte header chunk and the 8-byte track chunk header; the first delta time
    // follows.
    std::size_t i = 22;
    std::uint32_t tick = 0;
    // Each byte adds seven bits, high bits first, and a set top bit means another byte follows.
    // For 0x83 0x60 that is 3 * 128 + 96 = 480.
    auto vlq = [&] {
        std::uint32_t v = 0;
        for (;;) {
            const std::uint8_t byte = b.at(i++);
            v = (v << 7) | (byte & 0x7F);
            if ((byte & 0x80) == 0) return v;
        }
    };
    while (i < b.size()) {
        // Every event advances the clock, meta events included; skipping their deltas would shift
        // all later ticks.
        tick += vlq();
        if (b.at(i) == 0xFF) {
            const std::uint8_t type = b.at(i + 1);
            i += 2;
            const std::uint32_t length = vlq();
            if (type == 0x03) {
                t.name.assign(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(i + length));
            }
            // The tempo is stored high byte first: 0x07 0xA1 0x20 gives 500000 microseconds per
            // beat.
            if (type == 0x51) t.tempo = (b.at(i) << 16) | (b.at(i + 1) << 8) | b.at(i + 2);
            if (type == 0x2F) t.endTick = tick;
            // Steps over the payload of every meta event, including types not looked at above,
            // such as the 0x58 time signature.
            i += length;
        } else {
            t.events.push_back({tick, b.at(i), b.at(i + 1), b.at(i + 2)});
            i += 3;
        }
    }
    return t;
}

TEST_F(MidiFileTest, OneNoteGivesTheExactFile) {
    writeMidi(onePattern({{0.0, 1.0, 60, 100, 0}}), path("a.mid").string());
    // The track length adds up as 5 bytes of name, 7 of tempo, 8 of time signature, 9 for the two
    // note events and 5 for the end. The last delta counts from the note's release: 0x8B 0x20 is
    // 1440, and 480 + 1440 = 1920.
    const Bytes expected = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,  // header
        'M', 'T', 'r', 'k', 0, 0, 0, 0x22,                       // track of 34 bytes
        0x00, 0xFF, 0x03, 0x01, 'x',                             // name
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,                // 500000 us per beat
        0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,          // 4/4
        0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x80, 0x3C, 0x00,    // the note
        0x8B, 0x20, 0xFF, 0x2F, 0x00};                           // end at tick 1920
    EXPECT_EQ(readFile(path("a.mid")), expected);
}

TEST_F(MidiFileTest, EmptyPatternEndsAtThePatternEnd) {
    MidiPattern p = onePattern({}, 8);
    p.name.clear();
    writeMidi(p, path("e.mid").string());
    const Bytes b = readFile(path("e.mid"));
    // An empty name still gets its event, with length 0. With no notes, the end event carries the
    // whole length as its delta: 0xF8 0x00 is 120 * 128 = 15360, which is 8 bars of 1920 ticks.
    const Bytes track = {0x00, 0xFF, 0x03, 0x00, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00,
                         0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08, 0xF8, 0x00, 0xFF, 0x2F, 0x00};
    // An assertion, since the range and index below are valid only if the file has this size.
    ASSERT_EQ(b.size(), 22 + track.size());
    EXPECT_EQ(Bytes(b.begin() + 22, b.end()), track);
    // Offset 21 holds the low byte of the four-byte, high-byte-first track length, which is enough
    // for a track this short.
    EXPECT_EQ(b[21], track.size());
}

TEST(MidiBytes, TempoIsRoundedIntoThreeBytes) {
    // Microseconds per beat are 60000000 / bpm to the nearest whole number: 7 BPM gives
    // 8571428.57, stored as 8571429. At 3.5 BPM the result is about 17142857, above the 16777215
    // that three bytes can hold, while 3.6 still fits.
    const struct {
        double bpm;
        std::uint32_t tempo;
    } cases[] = {{120, 500000}, {240, 250000}, {60000, 1000}, {3.6, 16666667}, {7, 8571429}};
    for (const auto& c : cases) {
        const ParsedTrack t = parse(midi::midiFileBytes(onePattern({}, 1, c.bpm)));
        EXPECT_EQ(t.tempo, c.tempo) << c.bpm;
    }
    try {
        midi::midiFileBytes(onePattern({}, 1, 3.5));
        ADD_FAILURE() << "3.5 BPM accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "MIDI tempo is outside the 24-bit tempo-event range");
    }
}

TEST(MidiBytes, VariableLengthQuantities) {
    // The values sit on both sides of each change in length, which comes every seven bits: 127
    // fits one byte and 128 needs two. The largest, 268435455, is 2^28 - 1 and fills four bytes.
    const struct {
        std::uint32_t value;
        Bytes bytes;
    } cases[] = {{0, {0x00}},
                 {127, {0x7F}},
                 {128, {0x81, 0x00}},
                 {480, {0x83, 0x60}},
                 {1440, {0x8B, 0x20}},
                 {16383, {0xFF, 0x7F}},
                 {16384, {0x81, 0x80, 0x00}},
                 {2097151, {0xFF, 0xFF, 0x7F}},
                 {2097152, {0x81, 0x80, 0x80, 0x00}},
                 {268435455, {0xFF, 0xFF, 0xFF, 0x7F}}};
    for (const auto& c : cases) {
        // The leading byte shows that the function appends and leaves what is already in the
        // buffer untouched.
        Bytes out = {0xAA};
        midi::appendVariable(out, c.value);
        Bytes expected = {0xAA};
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(out, expected) << c.value;
    }
    for (std::uint32_t tooLarge : {268435456u, 0xFFFFFFFFu}) {
        Bytes out = {0xAA};
        try {
            midi::appendVariable(out, tooLarge);
            ADD_FAILURE() << tooLarge << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "MIDI event delta exceeds the Standard MIDI File limit");
        }
        // The limit has to be checked before the first byte is appended, or a rejected value would
        // leave a partial quantity behind.
        EXPECT_EQ(out, Bytes{0xAA});
    }
}

TEST(MidiBytes, NotesAreQuantizedAndOrdered) {
    // A tiny note still sounds a tick; one ending a hair past the end is cut at the end; a note
    // released where the same pitch starts again is released first; equal ticks go by note number,
    // and events differing only in channel keep the pattern's order.
    const MidiPattern p = onePattern({{1.0, 1.0, 64, 90, 3},
                                      {0.0, 1.0, 64, 80, 3},
                                      {0.0, 0.0001, 62, 70, 0},
                                      {0.0, 1.0, 60, 60, 1},
                                      {3.0, 1.0 + 1e-7, 50, 50, 15},
                                      {2.0, 0.5, 70, 1, 5},
                                      {2.0, 0.5, 70, 2, 4}});
    const ParsedTrack t = parse(midi::midiFileBytes(p));
    // The low four bits of the status are the channel. At tick 480 the release 0x83 of note 64
    // precedes its new start 0x93; the other way round, the release would silence the new note.
    // The length 0.0001 rounds to 0 ticks and is raised to 1. At tick 960 channel 5 stays ahead of
    // channel 4, as in the pattern.
    const std::vector<ParsedEvent> expected = {
        {0, 0x91, 60, 60},   {0, 0x90, 62, 70},   {0, 0x93, 64, 80},    {1, 0x80, 62, 0},   {480, 0x81, 60, 0},
        {480, 0x83, 64, 0},  {480, 0x93, 64, 90}, {960, 0x83, 64, 0},   {960, 0x95, 70, 1}, {960, 0x94, 70, 2},
        {1200, 0x85, 70, 0}, {1200, 0x84, 70, 0}, {1440, 0x9F, 50, 50}, {1920, 0x8F, 50, 0}};
    EXPECT_EQ(t.events, expected);
    EXPECT_EQ(t.endTick, 1920u);
}

TEST(MidiBytes, NameIsCutTo255Bytes) {
    MidiPattern p = onePattern({});
    // The name is 301 bytes, as the last character takes two in UTF-8. A length of 255 no longer
    // fits one length byte and is stored as 0x81 0x7F.
    p.name = std::string(299, 'a') + "\xC3\xA9";
    const ParsedTrack t = parse(midi::midiFileBytes(p));
    EXPECT_EQ(t.name, std::string(255, 'a'));
    p.name = "QRV Bass - C major - 8 bars";
    EXPECT_EQ(parse(midi::midiFileBytes(p)).name, p.name);
}

TEST_F(MidiFileTest, InvalidInputLeavesTheExistingFileAlone) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::string badNote = "MIDI pattern contains an invalid or out-of-range note";
    const std::string badLength = "MIDI tempo or length is invalid";
    const MidiNote good{0.0, 1.0, 60, 100, 0};
    // A valid note comes first, so the whole pattern must be refused for a later bad one. Two bars
    // put the end at beat 8, which the boundary cases below rely on: an end 0.000001 beats past it
    // is refused, while the ordering test has 0.0000001 accepted and cut. A start at 8 - 0.0005 is
    // before the end in beats, but lies 0.24 ticks short of tick 3840 and rounds onto it, hence
    // its own message.
    auto withNote = [&](MidiNote n) { return onePattern({good, n}, 2); };
    auto withBpm = [&](double bpm) { return onePattern({good}, 1, bpm); };
    auto withBars = [&](int bars) { return onePattern({good}, bars); };
    const struct {
        const char* what;
        MidiPattern pattern;
        // A std::string, so the comparison with what() is by content and not by pointer.
        std::string message;
    } cases[] = {
        {"tempo NaN", withBpm(nan), badLength},
        {"tempo infinite", withBpm(inf), badLength},
        {"tempo 0", withBpm(0), badLength},
        {"tempo negative", withBpm(-120), badLength},
        {"tempo above 60000", withBpm(60000.5), badLength},
        {"tempo too slow for 24 bits", withBpm(3.5), "MIDI tempo is outside the 24-bit tempo-event range"},
        {"0 bars", withBars(0), badLength},
        {"1025 bars", withBars(1025), badLength},
        {"pitch 128", withNote({0, 1, 128, 100, 0}), badNote},
        {"pitch -1", withNote({0, 1, -1, 100, 0}), badNote},
        {"velocity 0", withNote({0, 1, 60, 0, 0}), badNote},
        {"velocity 128", withNote({0, 1, 60, 128, 0}), badNote},
        {"channel 16", withNote({0, 1, 60, 100, 16}), badNote},
        {"channel -1", withNote({0, 1, 60, 100, -1}), badNote},
        {"negative start", withNote({-0.001, 1, 60, 100, 0}), badNote},
        {"NaN length", withNote({0, nan, 60, 100, 0}), badNote},
        {"infinite start", withNote({inf, 1, 60, 100, 0}), badNote},
        {"zero length", withNote({1, 0, 60, 100, 0}), badNote},
        {"start at the end", withNote({8, 0.1, 60, 100, 0}), badNote},
        {"end past the end", withNote({7, 1.000001, 60, 100, 0}), badNote},
        {"start within half a tick of the end", withNote({8 - 0.0005, 0.0005, 60, 100, 0}),
         "MIDI note begins beyond the quantized pattern end"},
    };
    const fs::path target = path("keep.mid");
    writeFile(target, "user data");
    for (const auto& c : cases) {
        try {
            writeMidi(c.pattern, target.string());
            ADD_FAILURE() << c.what << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), c.message) << c.what;
        }
        // Checked after each case, so a writer that opened or truncated the target before
        // validating would be caught at the input that caused it.
        EXPECT_EQ(readFile(target), Bytes({'u', 's', 'e', 'r', ' ', 'd', 'a', 't', 'a'})) << c.what;
    }
    try {
        writeMidi(onePattern({good}), "");
        ADD_FAILURE() << "empty path accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "MIDI export path is empty");
    }
    // A bad path is a runtime_error, unlike the empty path above. The two types are unrelated
    // below std::exception, so throwing the wrong one escapes the handler and fails the test.
    try {
        writeMidi(onePattern({good}), pathToUtf8(folder_) + "/bad\xFF.mid");  // joined as bytes
        ADD_FAILURE() << "invalid UTF-8 accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The file path is not valid UTF-8 text.");
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"keep.mid"});
}

TEST_F(MidiFileTest, ReplacesAnExistingFileCompletely) {
    const fs::path target = path("idea.mid");
    // Far longer than the 56 bytes of the new file, so old data left after the new end would be
    // noticed.
    writeFile(target, std::string(5000, 'z'));
    const MidiPattern p = onePattern({{0.0, 1.0, 60, 100, 0}});
    writeMidi(p, target.string());
    EXPECT_EQ(readFile(target), midi::midiFileBytes(p));
    EXPECT_EQ(entries(), std::vector<std::string>{"idea.mid"});  // no temporary left behind
}

TEST_F(MidiFileTest, LongestNamesAreWrittenAndReplaced) {
    const MidiPattern p = onePattern({{0.0, 1.0, 60, 100, 0}});
    for (const std::string& name : test::longestFileNames(".mid")) {
        const std::string target = pathToUtf8(folder_) + "/" + name;
        writeFile(fileSystemPath(target), "old");
        EXPECT_EQ(test::errorMessage([&] { writeMidi(p, target); }), "(no error)") << name;
        EXPECT_EQ(readFile(fileSystemPath(target)), midi::midiFileBytes(p)) << name;
    }
    // Counts entries instead of listing names: one file per name tried, and nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 3);  // no temporaries
}

TEST_F(MidiFileTest, UnwritableTargetsReportThePath) {
    fs::create_directory(path("folder.mid"));
    // A folder in the target's place and a parent folder that does not exist both fail at opening.
    // The message ends with the path exactly as the caller passed it.
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {path("folder.mid").string(), "Could not open MIDI export: "},
        {path("missing/idea.mid").string(), "Could not open MIDI export: "},
    };
    for (const auto& c : cases) {
        try {
            writeMidi(onePattern({}), c.path);
            ADD_FAILURE() << c.path << " accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message + c.path);
        }
    }
    // The folder is still there, and the missing parent was not created on the way.
    EXPECT_EQ(entries(), std::vector<std::string>{"folder.mid"});
}

TEST_F(MidiFileTest, ReadOnlyFileIsNotReplaced) {
#ifndef _WIN32
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the super-user";
#endif
    const fs::path target = path("locked.mid");
    writeFile(target, "mine");
    fs::permissions(target, static_cast<fs::perms>(0444));  // on Windows the read-only attribute
    // Renaming a new file over the old one needs write permission on the folder only, so the
    // writer has to respect the file's own permissions for this to throw.
    EXPECT_THROW(writeMidi(onePattern({}), target.string()), std::runtime_error);
    EXPECT_EQ(readFile(target), Bytes({'m', 'i', 'n', 'e'}));
    fs::permissions(target, fs::perms::owner_all);  // so the temporary folder can be removed on Windows
}

// ---- POSIX only: permission bits, links, FIFOs, /dev/full and file-size limits ------------------
// Wine makes no links or FIFOs, and Windows has neither permission bits nor RLIMIT_FSIZE.
#ifndef _WIN32

TEST_F(MidiFileTest, ReplacementKeepsThePermissionBits) {
    const fs::path target = path("idea.mid");
    writeFile(target, std::string(5000, 'z'));
    ::chmod(target.c_str(), 0640);
    const MidiPattern p = onePattern({{0.0, 1.0, 60, 100, 0}});
    writeMidi(p, target.string());
    EXPECT_EQ(readFile(target), midi::midiFileBytes(p));
    // A newly created file would take its mode from the process defaults, commonly 0644, so the
    // old bits have to be carried over to the replacement.
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
}

TEST_F(MidiFileTest, WritesThroughASymbolicLink) {
    writeFile(path("real.mid"), "old");
    fs::create_symlink("real.mid", path("link.mid"));
    const MidiPattern p = onePattern({});
    writeMidi(p, path("link.mid").string());
    // Renaming onto the link's own path would turn it into a regular file and leave real.mid with
    // the old contents.
    EXPECT_TRUE(fs::is_symlink(path("link.mid")));
    EXPECT_EQ(readFile(path("real.mid")), midi::midiFileBytes(p));
}

TEST_F(MidiFileTest, DanglingLinkGetsTheFileItNamesAndStays) {
    fs::create_directory(path("ideas"));
    // A relative link target counts from the folder holding the link, not from the working
    // directory, so the writer has to resolve it that way to reach ideas/first.mid.
    fs::create_symlink("ideas/first.mid", path("link.mid"));
    const MidiPattern p = onePattern({{0.0, 1.0, 60, 100, 0}});
    writeMidi(p, path("link.mid").string());
    EXPECT_TRUE(fs::is_symlink(path("link.mid")));
    EXPECT_EQ(fs::read_symlink(path("link.mid")), fs::path("ideas/first.mid"));
    EXPECT_EQ(readFile(path("ideas/first.mid")), midi::midiFileBytes(p));

    // A link into a folder that does not exist cannot be followed, and is left as it is.
    fs::create_symlink("missing/idea.mid", path("broken.mid"));
    EXPECT_THROW(writeMidi(p, path("broken.mid").string()), std::runtime_error);
    EXPECT_TRUE(fs::is_symlink(path("broken.mid")));
    EXPECT_EQ(entries(), (std::vector<std::string>{"broken.mid", "ideas", "link.mid"}));
}

TEST_F(MidiFileTest, FifoWithoutAReaderIsNotWaitedFor) {
    const fs::path fifo = path("out.mid");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing normally blocks until a reader appears. The time limit turns such
    // a wait into a failed test instead of a hung run.
    const std::string error = test::errorMessageWithin(20, [&] { writeMidi(onePattern({}), fifo.string()); });
    EXPECT_EQ(error, "Could not open MIDI export: " + fifo.string());
    // The status is read without opening the FIFO, and shows that it was not replaced by a regular
    // file.
    EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
}

TEST_F(MidiFileTest, FullDeviceReportsTheUnfinishedWrite) {
    try {
        // This device opens normally and fails every write for lack of space, hence the "finish"
        // message instead of the "open" one. With buffered output the error may appear only at the
        // flush or close, so those results matter too.
        writeMidi(onePattern({}), "/dev/full");
        ADD_FAILURE() << "/dev/full accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Could not finish writing MIDI export: /dev/full");
    }
}

TEST_F(MidiFileTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    const fs::path target = path("old.mid");
    writeFile(target, "an older idea");
    // A file-size limit makes the write fail part way, as a full disk would.
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error the writer can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so a process without
    // privileges can raise the soft one again.
    rlimit small = previous;
    // Ten bytes is less than the 14-byte header chunk, so no complete file can be written.
    small.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The message is kept and checked later because the limit binds the whole process: it has to
    // be lifted before anything else, such as test output sent to a file, is written.
    std::string message;
    try {
        writeMidi(onePattern({{0.0, 1.0, 60, 100, 0}}), target.string());
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(message, "Could not finish writing MIDI export: " + target.string());
    EXPECT_EQ(readFile(target).size(), std::string("an older idea").size());
    EXPECT_EQ(entries(), std::vector<std::string>{"old.mid"});
}

#endif  // _WIN32

}  // namespace
}  // namespace qrv
