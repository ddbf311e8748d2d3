// Saving a take, downloading a link's audio and splitting stems through external programs. Fake
// programs (small shell scripts in a test Tools folder) record their arguments, write the
// expected files, fail or hang; the real encoder runs where the machine has it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "audio/AudioIO.h"
#include "engine/ExternalJobs.h"
#include "engine/Support.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/TestAudio.h"
#include "tests/support/TestFiles.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The NUL-separated arguments a fake tool recorded with: printf '%s\0' "$0" "$@" > FILE
std::vector<std::string> recordedArguments(const fs::path& path) {
    std::vector<std::string> arguments;
    const std::string text = readFile(path);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        arguments.push_back(text.substr(start, end - start));
    return arguments;
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

bool never() { return false; }

StereoBuffer shortTake() {
    StereoBuffer take = test::constantBuffer(44100.0, 4410, 0.25f);
    for (std::size_t i = 0; i < take.frames(); ++i) take.channels[1][i] = -0.25f;
    return take;
}

// A data folder of the test's own, with its Tools folder.
class ExternalJob : public ::testing::Test {
protected:
    void SetUp() override { dataDirectory(); }

    fs::path tool(std::string_view name) const { return data.tools() / name; }
    fs::path record() const { return data.home() / "argv"; }

    test::ScopedDataHome data;
    test::TempFolder out;
};

// ---- Take export ------------------------------------------------------------------------------

using TakeExport = ExternalJob;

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
    fs::current_path(out.path());
    EXPECT_EQ(saveTake(shortTake(), "again.wav", never), "Saved WAV \u2022 again.wav");
    fs::current_path(previous);
    EXPECT_EQ(namesIn(out.path()), (std::set<std::string>{"again.wav", "song.wav"}));
}

TEST_F(TakeExport, OnlyLowerCaseWavAndMp3AreFormats) {
    for (const char* name : {"song.WAV", "song.Mp3", "song", "song.flac", "song.wav.bak", "song.", "folder/"}) {
        EXPECT_EQ(saveTake(shortTake(), (out / name).string(), never), "Choose an .mp3 or .wav filename.") << name;
    }
    EXPECT_TRUE(fs::is_empty(out.path()));
    EXPECT_TRUE(fs::is_empty(data.cache()));
}

TEST_F(TakeExport, FailedWriteOrMoveLeavesTheTargetAsItWas) {
    const fs::path target = out / "song.wav";
    writeFile(target, "keep me");
    EXPECT_EQ(saveTake(StereoBuffer{}, target.string(), never), "Cannot write empty audio.");
    EXPECT_EQ(readFile(target), "keep me");

    fs::create_directory(out / "folder.wav");
    writeFile(out / "folder.wav" / "inside", "x");
    const std::string message = saveTake(shortTake(), (out / "folder.wav").string(), never);
    EXPECT_NE(message.find("rename"), std::string::npos) << message;
    EXPECT_EQ(namesIn(out.path()), (std::set<std::string>{"folder.wav", "song.wav"}));

    EXPECT_EQ(saveTake(shortTake(), (out / "missing" / "song.wav").string(), never),
              "Could not create audio output file.");
}

TEST_F(TakeExport, Mp3IsEncodedBesideTheTargetAndMovedOntoIt) {
    // The fake encoder records its arguments and what lies beside the target while it runs.
    test::writeScript(tool("ffmpeg"),
                      "printf '%s\\0' \"$0\" \"$@\" > '" + record().string() + "'\n"
                      "ls -a '" + out.path().string() + "' > '" + (data.home() / "during").string() + "'\n"
                      "out=${11#file:}\n"
                      "[ -f \"$out\" ] && [ ! -s \"$out\" ] || exit 9\n"
                      "printf 'ID3 encoded' > \"$out\"\n");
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
    const std::string stamp = wav.substr(("file:" + (data.cache() / "take_").string()).size(),
                                         wav.size() - 4 - ("file:" + (data.cache() / "take_").string()).size());
    EXPECT_EQ(argv, (std::vector<std::string>{tool("ffmpeg").string(), "-nostdin", "-v", "error", "-y", "-i", wav, "-c:a", "libmp3lame",
                                              "-q:a", "2", "file:" + (out / ("song.mp3." + stamp + ".tmp.mp3")).string()}));
    EXPECT_NE(readFile(data.home() / "during").find("song.mp3." + stamp + ".tmp.mp3"), std::string::npos);
    EXPECT_EQ(namesIn(data.cache()), std::set<std::string>{"take_" + stamp + ".log"});
}

TEST_F(TakeExport, Mp3FailuresQuoteTheLogTailAndLeaveNothing) {
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    };
    const std::string longLog(1000, 'x');
    const Case cases[] = {
        {"exits 0 but writes nothing", "exit 0\n", "MP3 encode failed. "},
        {"fails with a long log", "printf '%s' '" + longLog + "tail' >&2\nexit 1\n",
         "MP3 encode failed. " + longLog.substr(0, 246) + "tail"},
        {"writes, then fails", "printf 'half' > \"${11#file:}\"\necho 'Conversion failed!' >&2\nexit 1\n",
         "MP3 encode failed. Conversion failed!\n"},
    };
    const fs::path target = out / "song.mp3";
    writeFile(target, "keep me");
    for (const Case& c : cases) {
        test::writeScript(tool("ffmpeg"), c.body);
        EXPECT_EQ(saveTake(shortTake(), target.string(), never), c.expected) << c.name;
        EXPECT_EQ(readFile(target), "keep me") << c.name;
        EXPECT_EQ(namesIn(out.path()), std::set<std::string>{"song.mp3"}) << c.name;
        for (const std::string& name : namesIn(data.cache())) EXPECT_TRUE(name.ends_with(".log")) << c.name << ": " << name;
    }
}

TEST_F(TakeExport, Mp3NeedsTheEncoderInTools) {
    EXPECT_EQ(saveTake(shortTake(), (out / "song.mp3").string(), never),
              "Install FFmpeg with Orvimfetch.sh, then retry MP3 export.");
    fs::create_symlink("/nowhere/ffmpeg", tool("ffmpeg"));  // a dangling link counts as missing
    EXPECT_EQ(saveTake(shortTake(), (out / "song.mp3").string(), never),
              "Install FFmpeg with Orvimfetch.sh, then retry MP3 export.");
    fs::remove(tool("ffmpeg"));
    test::writeScript(tool("ffmpeg"), "exit 0\n");
    fs::permissions(tool("ffmpeg"), fs::perms::owner_read);  // present but not startable
    EXPECT_EQ(saveTake(shortTake(), (out / "song.mp3").string(), never),
              "Could not launch helper. Run the included setup script first.");
    EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST_F(TakeExport, HungEncoderEndsWhenCancelled) {
    test::writeScript(tool("ffmpeg"), "echo started >&2\nexec sleep 60\n");
    EXPECT_EQ(saveTake(shortTake(), (out / "song.mp3").string(), [] { return true; }), "MP3 encode failed. started\n");
    EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST_F(TakeExport, RealEncoderTakesOddNamesAsFiles) {
    if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (Debian package ffmpeg)";
    fs::create_symlink("/usr/bin/ffmpeg", tool("ffmpeg"));
    // A data folder and target names that the encoder would otherwise read as protocol or option.
    test::TempFolder home;
    const fs::path oddData = home / "data:dir";
    fs::create_directory(oddData);
    ::setenv("XDG_DATA_HOME", oddData.c_str(), 1);
    fs::create_directories(oddData / "QRVtarnel" / "Tools");
    fs::create_symlink("/usr/bin/ffmpeg", oddData / "QRVtarnel" / "Tools" / "ffmpeg");

    const fs::path previous = fs::current_path();
    fs::current_path(out.path());
    const std::string first = saveTake(shortTake(), "-y.mp3", never);
    const std::string second = saveTake(shortTake(), "concat:x.mp3", never);
    fs::current_path(previous);
    ::setenv("XDG_DATA_HOME", data.home().c_str(), 1);

    EXPECT_EQ(first, "Saved MP3 \u2022 -y.mp3");
    EXPECT_EQ(second, "Saved MP3 \u2022 concat:x.mp3");
    for (const char* name : {"-y.mp3", "concat:x.mp3"}) {
        const StereoBuffer decoded = readAudio((out / name).string());
        EXPECT_EQ(decoded.sampleRate, 44100.0) << name;
        EXPECT_GT(decoded.frames(), 4000u) << name;
    }
    EXPECT_EQ(namesIn(out.path()), (std::set<std::string>{"-y.mp3", "concat:x.mp3"}));
}

TEST(ExclusiveFile, NeverFollowsOrReusesAName) {
    test::TempFolder temp;
    createExclusiveFile(temp / "fresh");
    EXPECT_TRUE(fs::is_regular_file(temp / "fresh"));
    EXPECT_EQ(fs::file_size(temp / "fresh"), 0u);

    writeFile(temp / "victim", "untouched");
    fs::create_symlink(temp / "victim", temp / "planted");
    fs::create_symlink(temp / "nothing", temp / "dangling");
    for (const char* name : {"fresh", "planted", "dangling"})
        EXPECT_EQ(test::errorMessage([&] { createExclusiveFile(temp / name); }), "Could not create audio output file.")
            << name;
    EXPECT_EQ(readFile(temp / "victim"), "untouched");
    EXPECT_FALSE(fs::exists(temp / "nothing"));
}

// ---- Link import ------------------------------------------------------------------------------

using LinkImport = ExternalJob;

const std::string kLink = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

// The fake downloader records its arguments and writes a WAV file where the template says.
void fakeDownloader(const fs::path& path, const fs::path& record) {
    test::writeScript(path,
                      "printf '%s\\0' \"$0\" \"$@\" > '" + record.string() + "'\n"
                      "while [ \"$1\" != -o ]; do shift; done\n"
                      "base=$(printf '%s' \"${2%.%(ext)s}\" | sed 's/%%/%/g')\n"
                      "cp \"$(dirname \"$0\")/source.wav\" \"$base.wav\"\n");
    writeAudio(shortTake(), (path.parent_path() / "source.wav").string());
}

std::vector<std::string> expectedDownloaderArguments(const fs::path& tools, const std::string& outputTemplate) {
    return {(tools / "yt-dlp").string(), "--ignore-config", "--no-playlist", "--no-progress", "--restrict-filenames",
            "--socket-timeout", "20", "--retries", "2", "--max-filesize", "300M", "--match-filter",
            "duration <= 720", "-f", "bestaudio/best", "-x", "--audio-format", "wav", "--ffmpeg-location",
            tools.string(), "-o", outputTemplate};
}

TEST_F(LinkImport, DownloadsIntoCacheWithTheFixedArguments) {
    test::writeScript(tool("ffmpeg"), "exit 0\n");
    fakeDownloader(tool("yt-dlp"), record());

    const std::string path = downloadLinkedAudio(kLink, never);
    const fs::path base = fs::path(path).replace_extension();
    ASSERT_TRUE(base.filename().string().starts_with("youtube_")) << path;
    EXPECT_EQ(fs::path(path).parent_path(), data.cache());
    EXPECT_EQ(readAudio(path).frames(), 4410u);

    std::vector<std::string> expected = expectedDownloaderArguments(data.tools(), base.string() + ".%(ext)s");
    expected.insert(expected.end(), {"--", kLink});
    EXPECT_EQ(recordedArguments(record()), expected);
    EXPECT_EQ(expected.size(), 24u);
    const std::string stamp = base.filename().string().substr(8);
    EXPECT_TRUE(fs::exists(data.cache() / ("import_" + stamp + ".log")));

    // With the script runtime in Tools, two more arguments, still right before "--".
    test::writeScript(tool("deno"), "exit 0\n");
    const std::string second = downloadLinkedAudio("https://youtu.be/-x", never);
    std::vector<std::string> withDeno =
        expectedDownloaderArguments(data.tools(), fs::path(second).replace_extension().string() + ".%(ext)s");
    withDeno.insert(withDeno.end(), {"--js-runtimes", "deno:" + tool("deno").string(), "--", "https://youtu.be/-x"});
    EXPECT_EQ(recordedArguments(record()), withDeno);
    EXPECT_EQ(withDeno.size(), 26u);
}

TEST_F(LinkImport, PercentInTheDataFolderIsDoubledInTheTemplate) {
    test::TempFolder home;
    const fs::path odd = home / "100%(title)s";
    fs::create_directory(odd);
    ::setenv("XDG_DATA_HOME", odd.c_str(), 1);
    const fs::path tools = dataDirectory() / "Tools";
    test::writeScript(tools / "ffmpeg", "exit 0\n");
    fakeDownloader(tools / "yt-dlp", record());

    const std::string path = downloadLinkedAudio(kLink, never);
    ::setenv("XDG_DATA_HOME", data.home().c_str(), 1);
    EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(path.starts_with((odd / "QRVtarnel" / "Cache" / "youtube_").string())) << path;
    const std::vector<std::string> argv = recordedArguments(record());
    ASSERT_EQ(argv.size(), 24u);
    EXPECT_EQ(argv[20], "-o");
    EXPECT_TRUE(argv[21].starts_with((home / "100%%(title)s" / "QRVtarnel" / "Cache" / "youtube_").string())) << argv[21];
    EXPECT_TRUE(argv[21].ends_with(".%(ext)s")) << argv[21];
}

TEST_F(LinkImport, FailuresSayWhatToDo) {
    EXPECT_EQ(test::errorMessage([] { downloadLinkedAudio(kLink, never); }),
              "Run Orvimfetch.sh from the download package, then retry.");
    test::writeScript(tool("ffmpeg"), "exit 0\n");
    EXPECT_EQ(test::errorMessage([] { downloadLinkedAudio(kLink, never); }),
              "Could not launch helper. Run the included setup script first.");

    const std::string log(1000, 'y');
    test::writeScript(tool("yt-dlp"), "printf '%s' '" + log + "ERROR: unavailable' >&2\nexit 1\n");
    EXPECT_EQ(test::errorMessage([] { downloadLinkedAudio(kLink, never); }),
              "Import failed. Check the import log in QRVtarnel/Cache: " + log.substr(0, 332) + "ERROR: unavailable");

    test::writeScript(tool("yt-dlp"), "exec sleep 60\n");
    EXPECT_EQ(test::errorMessage([] { downloadLinkedAudio(kLink, [] { return true; }); }),
              "Import failed. Check the import log in QRVtarnel/Cache: ");
}

// ---- Stem separation --------------------------------------------------------------------------

using StemFiles = ExternalJob;

// A fake runtime: records its arguments, then runs `body` with $5 the output folder.
void fakeRuntime(const fs::path& tools, const fs::path& record, const std::string& body) {
    test::writeScript(tools / kPythonRuntime, "printf '%s\\0' \"$0\" \"$@\" > '" + record.string() + "'\n" + body);
}

const std::string kCopiesInput = "for s in vocals drums instruments; do cp \"$3\" \"$5/$s.wav\"; done\n";

TEST_F(StemFiles, RunsTheWorkerOnTheSourceAndReadsTheThreeStems) {
    fakeRuntime(data.tools(), record(), kCopiesInput);
    bool told = false;
    const SeparatedStems result = separateStemFiles(shortTake(), never, [&] { told = true; });
    EXPECT_TRUE(told);

    const fs::path folder = fs::path(result.paths[0]).parent_path();
    EXPECT_EQ(folder.parent_path(), data.cache());
    EXPECT_TRUE(folder.filename().string().starts_with("stems_"));
    const char* names[] = {"vocals.wav", "drums.wav", "instruments.wav"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(result.paths[i], (folder / names[i]).string());
        ASSERT_TRUE(result.stems[i]);
        EXPECT_EQ(result.stems[i]->frames(), 4410u);
        EXPECT_EQ(result.stems[i]->channels[1][0], -0.25f);
    }
    EXPECT_EQ(recordedArguments(record()),
              (std::vector<std::string>{(data.tools() / kPythonRuntime).string(), (resourceDirectory() / kStemScript).string(), "--input", (folder / "input.wav").string(),
                                        "--output", folder.string(), "--tools", data.tools().string()}));
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"input.wav", "separation.log", "vocals.wav", "drums.wav",
                                                      "instruments.wav"}));
}

TEST_F(StemFiles, FailuresSayWhatToDo) {
    EXPECT_EQ(test::errorMessage([] { separateStemFiles(shortTake(), never, {}); }),
              "Run Orvimbrook.sh from the download package first.");
    test::TempFolder noResources;
    fakeRuntime(data.tools(), record(), "exit 0\n");
    EXPECT_EQ(test::errorMessage([&] { locateStemWorker(data.tools(), noResources.path()); }),
              "Stem worker resource is missing; reinstall QRVtarnel.");
    writeFile(data.tools() / kStemScript, "");
    EXPECT_EQ(locateStemWorker(data.tools(), data.tools()).script, data.tools() / kStemScript);

    const std::string log(1000, 'z');
    fakeRuntime(data.tools(), record(), "printf '%s' '" + log + "Traceback' >&2\nexit 1\n");
    const std::string message = test::errorMessage([] { separateStemFiles(shortTake(), never, {}); });
    const std::vector<std::string> argv = recordedArguments(record());
    ASSERT_EQ(argv.size(), 8u);
    const fs::path folder = argv[5];
    EXPECT_EQ(message, "Stem separation failed. See " + (folder / "separation.log").string() + ". " +
                           log.substr(0, 291) + "Traceback");
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"input.wav", "separation.log"}));  // kept for the user

    fakeRuntime(data.tools(), record(), "cp \"$3\" \"$5/vocals.wav\"\ncp \"$3\" \"$5/instruments.wav\"\n");
    EXPECT_EQ(test::errorMessage([] { separateStemFiles(shortTake(), never, {}); }), "Could not decode this WAV file.");

    EXPECT_EQ(test::errorMessage([] { separateStemFiles(StereoBuffer{}, never, {}); }), "Cannot write empty audio.");
}

}  // namespace
}  // namespace qrv
