// Saving a take, downloading a link's audio and splitting stems through external programs. Fake
// programs in a test Tools folder record their arguments, write the expected files, fail or hang;
// the real encoder runs where the machine has it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/AudioIO.h"
#include "engine/ExternalJobs.h"
#include "engine/support/Support.h"
#include "shared/Paths.h"
#include "tests/support/ExternalTools.h"
#ifndef _WIN32
#include "tests/support/Groups.h"
#endif
#include "tests/support/TestAudio.h"
#include "tests/support/TestFiles.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;

using test::kBrookScript;
using test::kFetchScript;

// Binary mode and stream-buffer iterators bring back the bytes as they lie on disk, so NULs and
// line ends survive for the argument records and log comparisons. A file that cannot be opened
// reads as an empty string rather than throwing.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the bytes are on disk before the
// next line runs. An existing file is cut to zero first, which lets a test overwrite one it wrote
// earlier.
void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The NUL-separated arguments a fake tool recorded.
std::vector<std::string> recordedArguments(const fs::path& path) {
    // An argument counts once its closing NUL is found: "a\0b\0" gives {"a", "b"}, two NULs in a
    // row give an empty argument, and text after the last NUL is dropped. Element 0 is the program
    // itself, so indexes here match the argument numbers given to FakeTool.
    std::vector<std::string> arguments;
    const std::string text = readFile(path);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        arguments.push_back(text.substr(start, end - start));
    return arguments;
}

// Lists one level, files and folders alike. A set makes the comparison independent of the order in
// which the system returns entries, and comparing the whole set also catches leftovers such as
// temporaries.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Stands in for the jobs' cancel callback: answering false lets the job run until its program ends
// by itself.
bool never() { return false; }

// A tenth of a second: 4410 frames at 44100 Hz, left 0.25 and right -0.25. The opposite signs
// reveal swapped or duplicated channels, and both values are exact in binary, so tests compare
// samples read back with plain equality.
StereoBuffer shortTake() {
    StereoBuffer take = test::constantBuffer(44100.0, 4410, 0.25f);
    for (std::size_t i = 0; i < take.frames(); ++i) take.channels[1][i] = -0.25f;
    return take;
}

// A data folder of the test's own, with its Tools folder.
class ExternalJob : public ::testing::Test {
protected:
    // Called for its effect on disk; the result is dropped. The members below are constructed
    // before SetUp runs, so the call already works inside the test's own home.
    void SetUp() override { dataDirectory(); }

    fs::path tool(std::string_view name) const { return data.tools() / name; }
    // Lies in the home folder, outside the cache and the output folder, so recording arguments
    // does not disturb the tests that list those two folders exactly.
    fs::path record() const { return data.home() / "argv"; }

    test::ScopedDataHome data;
    test::TempFolder out;
};

// ---- Take export ------------------------------------------------------------------------------

using TakeExport = ExternalJob;

// The target starts with other bytes, so reading back the right frames, rate and sample shows a
// replacement and not an append. The listing with one name shows that no temporary stays beside
// it.
TEST_F(TakeExport, WavReplacesTheTargetWhole) {
    const fs::path target = out / "song.wav";
    writeFile(target, "an older take");
    EXPECT_EQ(saveTake(shortTake(), target.string(), never), "Saved WAV \u2022 song.wav");
    const StereoBuffer saved = readAudio(target.string());
    EXPECT_EQ(saved.frames(), 4410u);
    EXPECT_EQ(saved.sampleRate, 44100.0);
    EXPECT_EQ(saved.channels[1][100], -0.25f);
    EXPECT_EQ(namesIn(out.path()), std::set<std::string>{"song.wav"});

    // The same take again, and a relative target in the current folder.
    const fs::path previous = fs::current_path();
    // The current folder belongs to the whole process, so it is put back right after the save. The
    // bare name "again.wav" has no parent folder and must still land here.
    fs::current_path(out.path());
    EXPECT_EQ(saveTake(shortTake(), "again.wav", never), "Saved WAV \u2022 again.wav");
    fs::current_path(previous);
    EXPECT_EQ(namesIn(out.path()), (std::set<std::string>{"again.wav", "song.wav"}));
}

TEST_F(TakeExport, OnlyLowerCaseWavAndMp3AreFormats) {
    // The last extension decides and its case counts: "song.wav.bak" ends in .bak, "song." has a
    // bare dot, and "folder/" has no filename at all. Both folders being empty afterwards shows
    // that the refusal comes before anything is written, including the intermediate WAV in the
    // cache.
    for (const char* name : {"song.WAV", "song.Mp3", "song", "song.flac", "song.wav.bak", "song.", "folder/"}) {
        EXPECT_EQ(saveTake(shortTake(), (out / name).string(), never), "Choose an .mp3 or .wav filename.") << name;
    }
    EXPECT_TRUE(fs::is_empty(out.path()));
    EXPECT_TRUE(fs::is_empty(data.cache()));
}

TEST_F(TakeExport, FailedWriteOrMoveLeavesTheTargetAsItWas) {
    const fs::path target = out / "song.wav";
    writeFile(target, "keep me");
    // An empty take fails in the writer, before the step that would replace the target.
    EXPECT_EQ(saveTake(StereoBuffer{}, target.string(), never), "Cannot write empty audio.");
    EXPECT_EQ(readFile(target), "keep me");

    // A non-empty folder cannot be replaced by a file, so this save gets as far as its last step,
    // the rename, and fails there. The listing then shows that the finished temporary was removed.
    // The message is searched for one word because the rest of such a text differs between
    // systems.
    fs::create_directory(out / "folder.wav");
    writeFile(out / "folder.wav" / "inside", "x");
    const std::string message = saveTake(shortTake(), (out / "folder.wav").string(), never);
    EXPECT_NE(message.find("rename"), std::string::npos) << message;
    EXPECT_EQ(namesIn(out.path()), (std::set<std::string>{"folder.wav", "song.wav"}));

    // A missing parent folder is an error; the export does not create it.
    EXPECT_EQ(saveTake(shortTake(), (out / "missing" / "song.wav").string(), never),
              "Could not create audio output file.");
}

// Argument 11 is the encoder's output. The fake exits with 9 unless that file already exists and
// is empty, so success proves that the export reserves the temporary's name before it starts the
// encoder.
TEST_F(TakeExport, Mp3IsEncodedBesideTheTargetAndMovedOntoIt) {
    // The fake encoder records its arguments and what lies beside the target while it runs.
    test::FakeTool()
        .recordArguments(record())
        .listFolder(out.path(), data.home() / "during")
        .exitUnlessEmptyFile(11, 9)
        .writeFile(11, "ID3 encoded")
        .install(tool(kEncoderProgram));
    const fs::path target = out / "song.mp3";
    writeFile(target, "an older take");
    EXPECT_EQ(saveTake(shortTake(), target.string(), never), "Saved MP3 \u2022 song.mp3");
    EXPECT_EQ(readFile(target), "ID3 encoded");
    EXPECT_EQ(namesIn(out.path()), std::set<std::string>{"song.mp3"});

    const std::vector<std::string> argv = recordedArguments(record());
    ASSERT_EQ(argv.size(), 12u);
    const std::string wav = argv[6];
    ASSERT_TRUE(wav.starts_with("file:" + (data.cache() / "take_").string())) << wav;
    ASSERT_TRUE(wav.ends_with(".wav")) << wav;
    // The stamp differs from run to run, so it is cut out of the input argument and used to
    // predict the other names. With a cache of /c, "file:/c/take_17.wav" has 19 characters; taking
    // off the 13 of the prefix and the 4 of ".wav" leaves the two of "17".
    const std::string stamp = wav.substr(("file:" + (data.cache() / "take_").string()).size(),
                                         wav.size() - 4 - ("file:" + (data.cache() / "take_").string()).size());
    // The whole command is compared because its order matters to the encoder. "-y" is needed since
    // the reserved output file already exists, "-nostdin" keeps it from reading the terminal, and
    // "file:" makes it take the rest as a plain path even where a colon occurs.
    EXPECT_EQ(argv, (std::vector<std::string>{tool(kEncoderProgram).string(), "-nostdin", "-v", "error", "-y", "-i", wav, "-c:a", "libmp3lame",
                                              "-q:a", "2", "file:" + (out / ("song.mp3." + stamp + ".tmp.mp3")).string()}));
    // The listing was made while the encoder ran. It shows the temporary in the target's own
    // folder, so the final move is a rename within one folder and the target goes from old to new
    // in one step.
    EXPECT_NE(readFile(data.home() / "during").find("song.mp3." + stamp + ".tmp.mp3"), std::string::npos);
    // On success the intermediate WAV is deleted and the log stays, under the same stamp.
    EXPECT_EQ(namesIn(data.cache()), std::set<std::string>{"take_" + stamp + ".log"});
}

// Three ways to fail with the same result: the old target is untouched, no temporary is left
// beside it, and the cache keeps nothing but logs.
TEST_F(TakeExport, Mp3FailuresQuoteTheLogTailAndLeaveNothing) {
    struct Case {
        const char* name;
        test::FakeTool encoder;
        std::string expected;
    };
    // The message quotes the last 250 bytes of the log. This log has 1000 + 4 bytes, so 246 of the
    // x's and then "tail" are expected.
    const std::string longLog(1000, 'x');
    // In the first case the encoder exits with 0 but the reserved file is still empty, so the exit
    // status alone must not count as success. Its log is empty too, hence the message that ends in
    // a space. In the last case output exists but the status is bad, and the half-written file
    // must be thrown away.
    const Case cases[] = {
        {"exits 0 but writes nothing", test::FakeTool().exitWith(0), "MP3 encode failed. "},
        {"fails with a long log", test::FakeTool().printError(longLog + "tail").exitWith(1),
         "MP3 encode failed. " + longLog.substr(0, 246) + "tail"},
        {"writes, then fails", test::FakeTool().writeFile(11, "half").printError("Conversion failed!\n").exitWith(1),
         "MP3 encode failed. Conversion failed!\n"},
    };
    const fs::path target = out / "song.mp3";
    writeFile(target, "keep me");
    for (const Case& c : cases) {
        c.encoder.install(tool(kEncoderProgram));
        EXPECT_EQ(saveTake(shortTake(), target.string(), never), c.expected) << c.name;
        EXPECT_EQ(readFile(target), "keep me") << c.name;
        EXPECT_EQ(namesIn(out.path()), std::set<std::string>{"song.mp3"}) << c.name;
        // Logs of earlier cases pile up in this folder, so the check is on the ending and not on
        // an exact set of names.
        for (const std::string& name : namesIn(data.cache())) EXPECT_TRUE(name.ends_with(".log")) << c.name << ": " << name;
    }
}

TEST_F(TakeExport, Mp3NeedsTheEncoderInTools) {
    // With no encoder in Tools the user is told how to get one. The next case has a file there
    // that the system cannot start, which passes the presence check and fails at launch with
    // another message.
    EXPECT_EQ(saveTake(shortTake(), (out / "song.mp3").string(), never),
              "Install FFmpeg with " + kFetchScript + ", then retry MP3 export.");
    test::writeUnstartableProgram(tool(kEncoderProgram));  // present but not startable
    EXPECT_EQ(saveTake(shortTake(), (out / "song.mp3").string(), never),
              "Could not launch helper. Run the included setup script first.");
    EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST_F(TakeExport, NamesWithSpacesAndAccentsReachTheEncoderWhole) {
    // A data folder under a user name with a space and an accent, and a target named alike.
    test::TempFolder home;
    const fs::path user = home.path() / fileSystemPath("J\xC3\xB6rg Smith");
    fs::create_directory(user);
    // Takes over from the fixture's data home while it lives: dataDirectory() now leads to the
    // folder with the odd name. The record still goes to the fixture's home, because record() asks
    // the fixture's member for its path.
    const test::ScopedDataHome userHome(user);
    const fs::path encoder = dataDirectory() / kToolsFolder / kEncoderProgram;
    test::FakeTool().recordArguments(record()).writeFile(11, "ID3").install(encoder);
    const fs::path target = out.path() / fileSystemPath("my take \xE2\x99\xAA.mp3");
    EXPECT_EQ(saveTake(shortTake(), pathToUtf8(target), never), "Saved MP3 \u2022 my take \xE2\x99\xAA.mp3");
    EXPECT_EQ(readFile(target), "ID3");
    const std::vector<std::string> argv = recordedArguments(record());
    ASSERT_EQ(argv.size(), 12u);
    EXPECT_EQ(argv[0], pathToUtf8(encoder));
    // Both the input in the cache and the output beside the target must arrive as one argument
    // with their bytes unchanged, so a space must not split them and an accent must not be
    // re-encoded. The random middle part of the names is left out of the comparison.
    EXPECT_TRUE(argv[6].starts_with("file:" + pathToUtf8(user / "QRVtarnel" / "Cache" / "take_"))) << argv[6];
    EXPECT_TRUE(argv[11].starts_with("file:" + pathToUtf8(target) + ".")) << argv[11];
}

// The encoder's temporary adds a stamp and ".tmp.mp3" to the target's name. For a name already as
// long as allowed, that sum would pass the limit, so the export has to shorten the name part.
// Saving under each of these names shows that it does.
TEST_F(TakeExport, LongestNamesLeaveRoomForTheTemporaryBesideThem) {
    test::FakeTool().recordArguments(record()).writeFile(11, "ID3").install(tool(kEncoderProgram));
    std::size_t saved = 0;
    for (const char* extension : {".wav", ".mp3"}) {
        for (const std::string& name : test::longestFileNames(extension)) {
            const fs::path target = out.path() / fileSystemPath(name);
            const std::string kind = extension == std::string(".wav") ? "WAV" : "MP3";
            EXPECT_EQ(saveTake(shortTake(), pathToUtf8(target), never), "Saved " + kind + " \u2022 " + name);
            EXPECT_TRUE(fs::is_regular_file(target)) << name;
            ++saved;
            // A WAV export starts no encoder, so there is no argument record to look at.
            if (kind == "WAV") continue;
            // The encoder's output: the start of the name, the stamp and ".tmp.mp3", in one name.
            const std::vector<std::string> argv = recordedArguments(record());
            ASSERT_EQ(argv.size(), 12u);
            // Dropping the 5 characters of "file:" leaves the path, of which the last part is
            // measured.
            const fs::path temporary = fileSystemPath(argv[11].substr(5)).filename();
            // The limit is counted in UTF-8 bytes and not in characters, since one character can
            // take several bytes.
            EXPECT_LE(temporary.u8string().size(), kMaxFileNameBytes) << argv[11];
            // At least the first 200 bytes of the name must be kept, so that the temporary can
            // still be matched to its target. The comparison is bytewise: in a name of three-byte
            // characters, byte 200 falls inside the 67th.
            EXPECT_TRUE(pathToUtf8(temporary).starts_with(name.substr(0, 200))) << argv[11];
            EXPECT_TRUE(argv[11].ends_with(".tmp.mp3")) << argv[11];
        }
    }
    // As many entries as saves means that no name overwrote another and no temporary was left
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), static_cast<long>(saved));
}

TEST_F(TakeExport, HungEncoderEndsWhenCancelled) {
    // Cancelled once the encoder has said it started, so its words are in the log to quote.
    test::TempFolder marks;
    // The marker is the handshake between the two processes: the fake touches it, and the cancel
    // callback turns true once it exists. It lies in a folder of its own so that the output folder
    // can be checked for emptiness.
    const fs::path started = marks / "started";
    test::FakeTool().printError("started\n").touch(started).hang().install(tool(kEncoderProgram));
    EXPECT_EQ(saveTake(shortTake(), (out / "song.mp3").string(), [&] { return fs::exists(started); }),
              "MP3 encode failed. started\n");
    EXPECT_TRUE(fs::is_empty(out.path()));
}

// One name is refused because an earlier call made it, the other because it holds someone's data.
// Both must fail alike: a name handed out once belongs to one job, and existing content is not
// truncated.
TEST(ExclusiveFile, NeverReusesAName) {
    test::TempFolder temp;
    createExclusiveFile(temp / "fresh");
    EXPECT_TRUE(fs::is_regular_file(temp / "fresh"));
    EXPECT_EQ(fs::file_size(temp / "fresh"), 0u);
    writeFile(temp / "taken", "untouched");
    for (const char* name : {"fresh", "taken"})
        EXPECT_EQ(test::errorMessage([&] { createExclusiveFile(temp / name); }), "Could not create audio output file.")
            << name;
    EXPECT_EQ(readFile(temp / "taken"), "untouched");
}

// ---- Link import ------------------------------------------------------------------------------

using LinkImport = ExternalJob;

const std::string kLink = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

// The fake downloader records its arguments and writes a WAV file where the template says.
void fakeDownloader(const fs::path& path, const fs::path& record) {
    // Installing only tells the fake where its source lies, beside the program. The file has to
    // exist when the fake runs, which is why it can be written on the next line.
    test::FakeTool().recordArguments(record).download(path.parent_path() / "source.wav").install(path);
    writeAudio(shortTake(), (path.parent_path() / "source.wav").string());
}

// Builds the 22 elements common to both imports, program included; the caller adds the rest. With
// "--" and the link that makes 24, and with the two for the script runtime 26. The duration filter
// is in seconds, so 720 is twelve minutes. Ignoring the user's own configuration keeps the command
// the same on every machine.
std::vector<std::string> expectedDownloaderArguments(const fs::path& tools, const std::string& outputTemplate) {
    return {(tools / kDownloaderProgram).string(), "--ignore-config", "--no-playlist", "--no-progress", "--restrict-filenames",
            "--socket-timeout", "20", "--retries", "2", "--max-filesize", "300M", "--match-filter",
            "duration <= 720", "-f", "bestaudio/best", "-x", "--audio-format", "wav", "--ffmpeg-location",
            tools.string(), "-o", outputTemplate};
}

TEST_F(LinkImport, DownloadsIntoCacheWithTheFixedArguments) {
    // The fake downloader does not use the encoder, but the import checks for it first and would
    // stop without it.
    test::FakeTool().install(tool(kEncoderProgram));
    fakeDownloader(tool(kDownloaderProgram), record());

    const std::string path = downloadLinkedAudio(kLink, never);
    // Without its extension, the returned path is the base of the output template, where the
    // downloader fills in the extension itself.
    const fs::path base = fs::path(path).replace_extension();
    ASSERT_TRUE(base.filename().string().starts_with("youtube_")) << path;
    EXPECT_EQ(fs::path(path).parent_path(), data.cache());
    EXPECT_EQ(readAudio(path).frames(), 4410u);

    std::vector<std::string> expected = expectedDownloaderArguments(data.tools(), base.string() + ".%(ext)s");
    // "--" ends the options, so what follows is read as an address even if it starts with a dash.
    // It must therefore come last but one.
    expected.insert(expected.end(), {"--", kLink});
    EXPECT_EQ(recordedArguments(record()), expected);
    EXPECT_EQ(expected.size(), 24u);
    // "youtube_" has 8 characters, so "youtube_17" gives "17". The log carries the same stamp,
    // which ties it to its download.
    const std::string stamp = base.filename().string().substr(8);
    EXPECT_TRUE(fs::exists(data.cache() / ("import_" + stamp + ".log")));

    // With the script runtime in Tools, two more arguments, still right before "--".
    test::FakeTool().install(tool(kScriptRuntimeProgram));
    const std::string second = downloadLinkedAudio("https://youtu.be/-x", never);
    std::vector<std::string> withDeno =
        expectedDownloaderArguments(data.tools(), fs::path(second).replace_extension().string() + ".%(ext)s");
    withDeno.insert(withDeno.end(), {"--js-runtimes", "deno:" + tool(kScriptRuntimeProgram).string(), "--", "https://youtu.be/-x"});
    EXPECT_EQ(recordedArguments(record()), withDeno);
    EXPECT_EQ(withDeno.size(), 26u);
}

// The downloader expands %(title)s in its output template, so a folder that really has this in its
// name must be written with a doubled percent sign: 100%(title)s becomes 100%%(title)s.
TEST_F(LinkImport, PercentInTheDataFolderIsDoubledInTheTemplate) {
    test::TempFolder home;
    const fs::path odd = home / "100%(title)s";
    fs::create_directory(odd);
    std::string path;
    {
        // The odd home applies inside this block alone. The checks below still find the file,
        // because the folder itself belongs to the outer scope.
        const test::ScopedDataHome oddHome(odd);
        const fs::path tools = dataDirectory() / "Tools";
        test::FakeTool().install(tools / kEncoderProgram);
        fakeDownloader(tools / kDownloaderProgram, record());
        path = downloadLinkedAudio(kLink, never);
    }
    // The returned path has the single percent sign and names the real file; the doubling belongs
    // to the template argument alone.
    EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(path.starts_with((odd / "QRVtarnel" / "Cache" / "youtube_").string())) << path;
    const std::vector<std::string> argv = recordedArguments(record());
    ASSERT_EQ(argv.size(), 24u);
    EXPECT_EQ(argv[20], "-o");
    EXPECT_TRUE(argv[21].starts_with((home / "100%%(title)s" / "QRVtarnel" / "Cache" / "youtube_").string())) << argv[21];
    EXPECT_TRUE(argv[21].ends_with(".%(ext)s")) << argv[21];
}

TEST_F(LinkImport, FailuresSayWhatToDo) {
    // The steps follow the order of the import's own checks: first no encoder, then an encoder but
    // no downloader, then a downloader that fails, and at last one that hangs.
    EXPECT_EQ(test::errorMessage([] { downloadLinkedAudio(kLink, never); }),
              "Run " + kFetchScript + " from the download package, then retry.");
    test::FakeTool().install(tool(kEncoderProgram));
    EXPECT_EQ(test::errorMessage([] { downloadLinkedAudio(kLink, never); }),
              "Could not launch helper. Run the included setup script first.");

    // The import quotes 350 bytes of its log. "ERROR: unavailable" has 18, so 332 of the 1000 y's
    // come before it.
    const std::string log(1000, 'y');
    test::FakeTool().printError(log + "ERROR: unavailable").exitWith(1).install(tool(kDownloaderProgram));
    EXPECT_EQ(test::errorMessage([] { downloadLinkedAudio(kLink, never); }),
              "Import failed. Check the import log in QRVtarnel/Cache: " + log.substr(0, 332) + "ERROR: unavailable");

    // The callback asks to cancel from its first call. The fake prints nothing, so the message
    // stops after the colon and its space.
    test::FakeTool().hang().install(tool(kDownloaderProgram));
    EXPECT_EQ(test::errorMessage([] { downloadLinkedAudio(kLink, [] { return true; }); }),
              "Import failed. Check the import log in QRVtarnel/Cache: ");
}

// ---- Stem separation --------------------------------------------------------------------------

using StemFiles = ExternalJob;

// A fake runtime that records its arguments, then takes `steps` (argument 3 is the input,
// argument 5 the output folder).
void fakeRuntime(const fs::path& tools, const fs::path& record, const test::FakeTool& steps) {
    // Recording comes first, so the arguments are there to read even when the appended steps end
    // with an error.
    test::FakeTool runtime = test::FakeTool().recordArguments(record);
    runtime.append(steps);
    runtime.install(tools / kPythonRuntime);
    test::installShippedStemScript(tools);
}

// Copying the input makes the result predictable: each stem must read back with the take's 4410
// frames and its -0.25 on the right.
const test::FakeTool kCopiesInput =
    test::FakeTool()
        .copyArgument(3, 5, "vocals.wav")
        .copyArgument(3, 5, "drums.wav")
        .copyArgument(3, 5, "instruments.wav");

TEST_F(StemFiles, RunsTheWorkerOnTheSourceAndReadsTheThreeStems) {
    fakeRuntime(data.tools(), record(), kCopiesInput);
    // The third argument is a notification the job has to call. Other tests pass {} in its place,
    // so the job must also run without one.
    bool told = false;
    const SeparatedStems result = separateStemFiles(shortTake(), never, [&] { told = true; });
    EXPECT_TRUE(told);

    const fs::path folder = fs::path(result.paths[0]).parent_path();
    EXPECT_EQ(folder.parent_path(), data.cache());
    EXPECT_TRUE(folder.filename().string().starts_with("stems_"));
    const char* names[] = {"vocals.wav", "drums.wav", "instruments.wav"};
    // Paths and decoded stems share one fixed order: vocals, drums, instruments. The pointer is
    // asserted before it is used, since going on with a null one would crash the test program.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(result.paths[i], (folder / names[i]).string());
        ASSERT_TRUE(result.stems[i]);
        EXPECT_EQ(result.stems[i]->frames(), 4410u);
        EXPECT_EQ(result.stems[i]->channels[1][0], -0.25f);
    }
    // Eight elements, with the input at 3 and the output folder at 5, which are the numbers the
    // fake's copy steps rely on.
    EXPECT_EQ(recordedArguments(record()),
              (std::vector<std::string>{(data.tools() / kPythonRuntime).string(), (resourceDirectory() / kStemScript).string(), "--input", (folder / "input.wav").string(),
                                        "--output", folder.string(), "--tools", data.tools().string()}));
    // The input and the log stay in the folder beside the stems after a success as well.
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"input.wav", "separation.log", "vocals.wav", "drums.wav",
                                                      "instruments.wav"}));
}

TEST_F(StemFiles, FailuresSayWhatToDo) {
    EXPECT_EQ(test::errorMessage([] { separateStemFiles(shortTake(), never, {}); }),
              "Run " + kBrookScript + " from the download package first.");
    test::TempFolder noResources;
    fakeRuntime(data.tools(), record(), test::FakeTool());
    EXPECT_EQ(test::errorMessage([&] { locateStemWorker(data.tools(), noResources.path()); }),
              "Stem worker resource is missing; reinstall QRVtarnel.");
    // Passing Tools as the resource folder makes the script found there. An empty file is enough,
    // because locating it does not read it.
    writeFile(data.tools() / kStemScript, "");
    EXPECT_EQ(locateStemWorker(data.tools(), data.tools()).script, data.tools() / kStemScript);

    // This job quotes 300 bytes of its log: "Traceback" has 9, so 291 of the z's come before it.
    const std::string log(1000, 'z');
    fakeRuntime(data.tools(), record(), test::FakeTool().printError(log + "Traceback").exitWith(1));
    const std::string message = test::errorMessage([] { separateStemFiles(shortTake(), never, {}); });
    const std::vector<std::string> argv = recordedArguments(record());
    ASSERT_EQ(argv.size(), 8u);
    // The failed call returns no paths, so its folder is learned from the recorded output
    // argument.
    const fs::path folder = argv[5];
    EXPECT_EQ(message, "Stem separation failed. See " + (folder / "separation.log").string() + ". " +
                           log.substr(0, 291) + "Traceback");
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"input.wav", "separation.log"}));  // kept for the user

    // The runtime reports success but writes no drums.wav. The failure then shows when the job
    // reads the stems back.
    fakeRuntime(data.tools(), record(), test::FakeTool().copyArgument(3, 5, "vocals.wav").copyArgument(3, 5, "instruments.wav"));
    EXPECT_EQ(test::errorMessage([] { separateStemFiles(shortTake(), never, {}); }), "Could not decode this WAV file.");

    EXPECT_EQ(test::errorMessage([] { separateStemFiles(StereoBuffer{}, never, {}); }), "Cannot write empty audio.");
}

// ---- Links and the real encoder: POSIX systems only -------------------------------------------
// Wine makes no symbolic links, and no encoder for Windows is installed here.
#ifndef _WIN32

TEST_F(TakeExport, DanglingEncoderLinkCountsAsMissing) {
    // The link itself exists but leads nowhere. The test expects the message for a missing
    // encoder, so presence is judged by what the link leads to.
    fs::create_symlink("/nowhere/ffmpeg", tool(kEncoderProgram));
    EXPECT_EQ(saveTake(shortTake(), (out / "song.mp3").string(), never),
              "Install FFmpeg with " + kFetchScript + ", then retry MP3 export.");
    EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST_F(TakeExport, RealEncoderTakesOddNamesAsFiles) {
    if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (Debian package ffmpeg)";
    fs::create_symlink("/usr/bin/ffmpeg", tool("ffmpeg"));
    // A data folder and target names that the encoder would otherwise read as protocol or option.
    test::TempFolder home;
    // A colon in a path can make the encoder take the part before it as a protocol name. Here it
    // is in the data folder, and so in the input argument.
    const fs::path oddData = home / "data:dir";
    fs::create_directory(oddData);
    const test::ScopedDataHome oddHome(oddData);
    fs::create_directories(oddData / "QRVtarnel" / "Tools");
    fs::create_symlink("/usr/bin/ffmpeg", oddData / "QRVtarnel" / "Tools" / "ffmpeg");

    const fs::path previous = fs::current_path();
    fs::current_path(out.path());
    const std::string longest = test::longestFileNames(".mp3")[1];  // of U+20AC
    // Bare relative names reach the encoder's output argument with an option-like start, then a
    // protocol-like one, and then at full length. The results are held in strings so that the
    // current folder is restored before anything is checked.
    const std::string first = saveTake(shortTake(), "-y.mp3", never);
    const std::string second = saveTake(shortTake(), "concat:x.mp3", never);
    const std::string third = saveTake(shortTake(), longest, never);
    fs::current_path(previous);

    EXPECT_EQ(first, "Saved MP3 \u2022 -y.mp3");
    EXPECT_EQ(second, "Saved MP3 \u2022 concat:x.mp3");
    EXPECT_EQ(third, "Saved MP3 \u2022 " + longest);
    for (const std::string& name : {std::string("-y.mp3"), std::string("concat:x.mp3"), longest}) {
        const StereoBuffer decoded = readAudio((out / name).string());
        EXPECT_EQ(decoded.sampleRate, 44100.0) << name;
        // MP3 codes audio in blocks of 1152 frames and pads the ends, so the decoded length need
        // not be exactly 4410. More than 4000 shows that nearly the whole take is there.
        EXPECT_GT(decoded.frames(), 4000u) << name;
    }
    EXPECT_EQ(namesIn(out.path()), (std::set<std::string>{"-y.mp3", "concat:x.mp3", longest}));
}

// ---- Programs that others could change: POSIX systems only ----------------------------------

// Nobody, as Debian numbers that user: another owner for the cases that need root.
constexpr uid_t kNobody = 65534;

// One program a job takes from Tools, installed as the tests' fakes and started by its job.
struct Launch {
    const char* name;
    std::string entry;  // the file in Tools whose owner, mode and folders each case varies
    std::string setupScript;
    bool startsEntry;  // whether the entry itself is the program that would run
    std::function<void(const fs::path& tools, const fs::path& started)> install;  // `started` is touched when run
    std::function<void(const fs::path& out)> start;                              // raises the job's failure
};

std::vector<Launch> launches() {
    const auto mp3 = [](const fs::path& out) {
        // An export reports its outcome as text while the other jobs throw. Turning every text
        // except the success message into an exception lets one loop check them all.
        const std::string text = saveTake(shortTake(), (out / "song.mp3").string(), never);
        if (text != "Saved MP3 \u2022 song.mp3") throw std::runtime_error(text);
    };
    const auto importTools = [](const fs::path& tools, const fs::path& started) {
        // All three tools and the download source are installed, so a case that changes one of
        // them is not stopped by the absence of another.
        test::FakeTool().install(tools / kEncoderProgram);
        test::FakeTool().install(tools / kScriptRuntimeProgram);
        writeAudio(shortTake(), (tools / "source.wav").string());
        test::FakeTool().touch(started).download(tools / "source.wav").install(tools / kDownloaderProgram);
    };
    const auto import = [](const fs::path&) { downloadLinkedAudio(kLink, never); };
    const auto runtime = [](const fs::path& tools, const fs::path& started) {
        // The marker is touched before the stems are copied, so its absence means that the program
        // was not started at all.
        test::FakeTool().touch(started).append(kCopiesInput).install(tools / kPythonRuntime);
        test::installShippedStemScript(tools);
    };
    return {
        {"MP3 export", std::string(kEncoderProgram), kFetchScript, true,
         [](const fs::path& tools, const fs::path& started) {
             test::FakeTool().touch(started).writeFile(11, "ID3").install(tools / kEncoderProgram);
         },
         mp3},
        {"link import", std::string(kDownloaderProgram), kFetchScript, true, importTools, import},
        {"link import's encoder", std::string(kEncoderProgram), kFetchScript, false, importTools, import},
        {"link import's script runtime", std::string(kScriptRuntimeProgram), kFetchScript, false, importTools, import},
        {"stem separation", std::string(kPythonRuntime), kBrookScript, true, runtime,
         [](const fs::path&) { separateStemFiles(shortTake(), never, {}); }},
        {"stem worker script in Tools", std::string(kStemScript), kBrookScript, false,
         [runtime](const fs::path& tools, const fs::path& started) {
             // The lambda holds its own copy of the helper, since launches() has returned by the
             // time it is called.
             runtime(tools, started);
             writeFile(tools / kStemScript, "print('split')\n");
             // The mode is set outright so that the user's umask cannot add a write bit for the
             // group.
             fs::permissions(tools / kStemScript, static_cast<fs::perms>(0644));
         },
         [](const fs::path&) {
             // This entry is looked up and not started: Tools is given as the resource folder so
             // that the copy of the script found there is the one examined.
             const fs::path tools = dataDirectory() / kToolsFolder;
             locateStemWorker(tools, tools);
         }},
    };
}

// Where a case works: the folder above the data folder, the data folder, Tools, the entry, and a
// private folder outside the data folder.
struct Place {
    fs::path home, data, tools, entry, outside;
};

// Moves the entry out of Tools and links it back, as the setup scripts link system programs.
fs::path linkFromOutside(const Place& p) {
    // A rename keeps the owner and mode, so the moved program is as it was installed. Its new path
    // is returned because a refusal names the place where the link leads.
    const fs::path moved = p.outside / p.entry.filename();
    fs::rename(p.entry, moved);
    fs::create_symlink(moved, p.entry);
    return moved;
}

void addMode(const fs::path& path, unsigned bits) {
    // Adds bits and keeps the others: 0755 with 0002 becomes 0757. setMode below replaces the
    // whole mode, including the sticky bit 01000.
    fs::permissions(path, static_cast<fs::perms>(bits), fs::perm_options::add);
}

void setMode(const fs::path& path, unsigned mode) { fs::permissions(path, static_cast<fs::perms>(mode)); }

struct OwnerCase {
    const char* name;
    std::function<fs::path(const Place&)> arrange;  // the entry the refusal names; empty: the job goes ahead
    bool needsRoot = false;
    enum Group { anyGroup, sharedGroup, privateGroup } group = anyGroup;  // what the case needs of the groups
};

// Lets a group another user is in write the entry; returns the entry.
fs::path letSharedGroupWrite(const fs::path& path) {
    addMode(path, 0020);
    // Throws if no such group exists, so cases that come here are marked sharedGroup and are
    // skipped by groupsFor first.
    test::giveToGroup(path, test::groupWithAnotherMember().value());
    return path;
}

// Whether this system has the groups the case needs.
bool groupsFor(const OwnerCase& c) {
    // Static, so the system's groups are looked up once and not again for each program and case.
    static const bool shared = test::groupWithAnotherMember().has_value();
    static const bool private_ = test::primaryGroupIsPrivate();
    return c.group == OwnerCase::anyGroup || (c.group == OwnerCase::sharedGroup ? shared : private_);
}

TEST(ProgramsOthersCanChange, AreNotStarted) {
    // A path is refused if others may write the program, Tools, the data folder or the folder
    // above it. Mode 01777 is accepted only on the folder above: the sticky bit stops others from
    // renaming or deleting what is not theirs, so the data folder stays in place. In Tools they
    // could still add files, so there it does not help.
    const std::vector<OwnerCase> cases = {
        {"as installed", [](const Place&) { return fs::path(); }},
        {"others may write the program", [](const Place& p) { addMode(p.entry, 0002); return p.entry; }},
        {"a group another user is in may write the program", [](const Place& p) { return letSharedGroupWrite(p.entry); },
         false, OwnerCase::sharedGroup},
        {"a group another user is in may write Tools", [](const Place& p) { return letSharedGroupWrite(p.tools); }, false,
         OwnerCase::sharedGroup},
        {"this user's private group may write every entry",
         [](const Place& p) {
             // Group write is set at all four levels at once. The job must go ahead, since nobody
             // else is in the group.
             for (const fs::path& path : {p.home, p.data, p.tools, p.entry}) addMode(path, 0020);
             return fs::path();
         },
         false, OwnerCase::privateGroup},
        {"others may write Tools, even sticky", [](const Place& p) { setMode(p.tools, 01777); return p.tools; }},
        {"others may write the data folder", [](const Place& p) { setMode(p.data, 0707); return p.data; }},
        {"others may write the folder above the data folder",
         [](const Place& p) { setMode(p.home, 0777); return p.home; }},
        {"a sticky folder above the data folder", [](const Place& p) { setMode(p.home, 01777); return fs::path(); }},
        {"a link to this user's program elsewhere", [](const Place& p) { linkFromOutside(p); return fs::path(); }},
        {"a link to a program others may write",
         [](const Place& p) {
             // The link is this user's and unchanged; the mode of the file it leads to decides,
             // and the refusal names that file.
             const fs::path moved = linkFromOutside(p);
             addMode(moved, 0002);
             return moved;
         }},
        {"a link to a program in a folder others may write",
         [](const Place& p) {
             // Here the program's own mode is fine, but whoever may write its folder could put
             // another file in its place, so the folder is named.
             linkFromOutside(p);
             setMode(p.outside, 0777);
             return p.outside;
         }},
        {"another user's program",
         [](const Place& p) {
             EXPECT_EQ(::chown(p.entry.c_str(), kNobody, kNobody), 0);
             return p.entry;
         },
         true},
        {"another user's Tools",
         [](const Place& p) {
             EXPECT_EQ(::chown(p.tools.c_str(), kNobody, kNobody), 0);
             return p.tools;
         },
         true},
        {"another user's link",
         [](const Place& p) {
             linkFromOutside(p);
             // lchown changes the owner of the link itself, where chown would follow it. The
             // program stays this user's, so it is the link that must be named.
             EXPECT_EQ(::lchown(p.entry.c_str(), kNobody, kNobody), 0);
             return p.entry;
         },
         true},
    };
    for (const Launch& launch : launches()) {
        for (const OwnerCase& c : cases) {
            if (c.needsRoot && ::geteuid() != 0) continue;  // only root can give a file away
            if (!groupsFor(c)) continue;
            // Fresh folders for every pair of program and case, because the cases change owners
            // and modes that would otherwise carry over to the next.
            const test::ScopedDataHome home;
            const test::TempFolder outside, out, marks;
            const Place place{home.home(), home.data(), home.tools(), home.tools() / launch.entry, outside.path()};
            dataDirectory();
            const fs::path started = marks / "started";
            launch.install(place.tools, started);
            // Runs after the installation, which writes the files whose modes, owners and links
            // the case then changes.
            const fs::path named = c.arrange(place);

            const std::string message = test::errorMessage([&] { launch.start(out.path()); });
            const std::string expected =
                named.empty() ? "(no error)"
                              : named.string() + " can be changed by other users; make it yours alone, then run " +
                                    launch.setupScript + " again.";
            EXPECT_EQ(message, expected) << launch.name << ", " << c.name;
            // A refusal must come before the start: the marker is absent and nothing has appeared
            // in the output folder.
            if (!named.empty()) {
                EXPECT_FALSE(fs::exists(started)) << launch.name << ", " << c.name;
                EXPECT_TRUE(fs::is_empty(out.path())) << launch.name << ", " << c.name;
            }
            // The marker tells about the program that runs. Where the entry is a helper or a
            // script, it would say nothing about the entry, so it is not checked.
            if (named.empty() && launch.startsEntry) {
                EXPECT_TRUE(fs::exists(started)) << launch.name << ", " << c.name;
            }
        }
    }
}

// Python reads pyvenv.cfg and runs the .pth files in site-packages at start: anything in the
// runtime's folder counts as the program does.
TEST(ProgramsOthersCanChange, PythonRuntimeCountsAsAWholeFolder) {
    const fs::path packages = "lib/python3.11/site-packages";
    const std::vector<OwnerCase> cases = {
        {"as installed", [](const Place&) { return fs::path(); }},
        {"others may write site-packages",
         [&](const Place& p) {
             // Whoever may write this folder could add a .pth file for Python to run at start. The
             // sticky bit in the next case does not prevent adding files, so the result is the
             // same.
             setMode(p.entry / packages, 0777);
             return p.entry / packages;
         }},
        {"others may write site-packages, even sticky",
         [&](const Place& p) {
             setMode(p.entry / packages, 01777);
             return p.entry / packages;
         }},
        {"others may write pyvenv.cfg",
         [](const Place& p) {
             setMode(p.entry / "pyvenv.cfg", 0666);
             return p.entry / "pyvenv.cfg";
         }},
        {"others may write a .pth file",
         [&](const Place& p) {
             writeFile(p.entry / packages / "planted.pth", "import os\n");
             setMode(p.entry / packages / "planted.pth", 0646);
             return p.entry / packages / "planted.pth";
         }},
        {"the first of two in name order",
         [&](const Place& p) {
             // Two entries break the rule, and "lib" sorts before "pyvenv.cfg", so it is the one
             // named. A fixed order keeps the message the same whatever order the system lists the
             // folder in.
             setMode(p.entry / "pyvenv.cfg", 0666);
             setMode(p.entry / "lib", 0777);
             return p.entry / "lib";
         }},
        {"a link in the runtime to a file others may write",
         [&](const Place& p) {
             writeFile(p.outside / "cfg", "home = /usr/bin\n");
             setMode(p.outside / "cfg", 0666);
             // The link in site-packages leads to a file others may write, and the refusal names
             // that file and not the link.
             fs::create_symlink(p.outside / "cfg", p.entry / packages / "linked.pth");
             return p.outside / "cfg";
         }},
        {"a link in the runtime to a folder whose contents others may write",
         [&](const Place& p) {
             fs::create_directory(p.outside / "more");
             writeFile(p.outside / "more" / "x.pth", "");
             setMode(p.outside / "more" / "x.pth", 0666);
             fs::create_symlink(p.outside / "more", p.entry / packages / "more");
             return fs::path();  // a link is checked where it leads, not walked into
         }},
        {"a group another user is in may write site-packages",
         [&](const Place& p) { return letSharedGroupWrite(p.entry / packages); }, false, OwnerCase::sharedGroup},
        {"this user's private group may write the whole runtime",
         [&](const Place& p) {
             for (const fs::path& path : {p.entry, p.entry / "lib", p.entry / packages, p.entry / "pyvenv.cfg"})
                 setMode(path, 0775);
             return fs::path();
         },
         false, OwnerCase::privateGroup},
        {"another user's site-packages",
         [&](const Place& p) {
             EXPECT_EQ(::chown((p.entry / packages).c_str(), kNobody, kNobody), 0);
             return p.entry / packages;
         },
         true},
    };
    for (const OwnerCase& c : cases) {
        if (c.needsRoot && ::geteuid() != 0) continue;  // only root can give a file away
        if (!groupsFor(c)) continue;
        const test::ScopedDataHome home;
        const test::TempFolder outside, marks;
        // Here the entry is the runtime's whole folder and not the program in it, so the cases can
        // reach any file below it.
        const fs::path runtime = home.tools() / "python";
        const Place place{home.home(), home.data(), home.tools(), runtime, outside.path()};
        dataDirectory();
        const fs::path started = marks / "started";
        test::FakeTool().touch(started).append(kCopiesInput).install(home.tools() / kPythonRuntime);
        test::installShippedStemScript(home.tools());
        fs::create_directories(runtime / packages);
        // Each level is given its mode by hand: a umask that leaves group write on would otherwise
        // make even the "as installed" case depend on the machine.
        for (const fs::path& folder : {runtime / "lib", runtime / "lib" / "python3.11", runtime / packages})
            setMode(folder, 0755);
        writeFile(runtime / "pyvenv.cfg", "home = /usr/bin\ninclude-system-site-packages = true\n");
        setMode(runtime / "pyvenv.cfg", 0644);
        // Links like these two are normal in a Python environment, one within the runtime and one
        // to the system's interpreter. The "as installed" case shows that they do not cause a
        // refusal.
        fs::create_symlink("lib", runtime / "lib64");
        fs::create_symlink("/usr/bin/python3", runtime / "bin" / "python3.11");
        const fs::path named = c.arrange(place);

        const std::string message = test::errorMessage([] { separateStemFiles(shortTake(), never, {}); });
        const std::string expected =
            named.empty() ? "(no error)"
                          : named.string() + " can be changed by other users; make it yours alone, then run " +
                                kBrookScript + " again.";
        EXPECT_EQ(message, expected) << c.name;
        // The runtime must have started exactly when no path was to be named, so this checks both
        // directions at once.
        EXPECT_EQ(fs::exists(started), named.empty()) << c.name;
    }
}

// A name taken by a link counts as taken, wherever it leads. Following "planted" would open the
// existing file, and following "dangling" would create a file at a place the caller did not name;
// the last two checks rule out both.
TEST(ExclusiveFile, NeverFollowsALink) {
    test::TempFolder temp;
    writeFile(temp / "victim", "untouched");
    fs::create_symlink(temp / "victim", temp / "planted");
    fs::create_symlink(temp / "nothing", temp / "dangling");
    for (const char* name : {"planted", "dangling"})
        EXPECT_EQ(test::errorMessage([&] { createExclusiveFile(temp / name); }), "Could not create audio output file.")
            << name;
    EXPECT_EQ(readFile(temp / "victim"), "untouched");
    EXPECT_FALSE(fs::exists(temp / "nothing"));
}

#endif  // _WIN32

}  // namespace
}  // namespace qrv
