// The engine's take export, link import and stem separation: front ends, take state and deck
// status around the external programs, with fake programs in a test Tools folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio/AudioIO.h"
#include "engine/Engine.h"
#include "engine/support/Support.h"
#include "tests/support/EngineJobsTesting.h"
#include "tests/support/EngineTestPeer.h"
#include "tests/support/Eventually.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/TestAudio.h"
#include "tests/support/TestFiles.h"

namespace qrv {

namespace {

namespace fs = std::filesystem;
using Peer = EngineTestPeer;
using namespace std::chrono_literals;

using test::kBrookScript;
using test::kFetchScript;

// Bytes are read as they are, with no newline conversion; a file that can't be opened gives an
// empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary that closes at the end of the statement, so the bytes are written out
// before the next line runs. An existing file is replaced.
void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted to make the comparison stable.
    std::sort(names.begin(), names.end());
    return names;
}

// A tenth of a second of a constant level; its 4800 frames are what later checks count.
StereoBuffer shortTake() { return test::constantBuffer(48000.0, 4800, 0.25f); }

// Waits until every job queued so far has run.
bool drain(Engine& engine, std::chrono::seconds limit = 60s) {
    // The marker job runs after the jobs queued before it, so its promise tells that they are
    // done. The promise is shared because the job may still set it after a timed-out wait has
    // returned. A false result means that the limit passed.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    Peer::enqueue(engine, [done] { done->set_value(); });
    return finished.wait_for(limit) == std::future_status::ready;
}

std::shared_ptr<Engine::Track> trackOf(const StereoBuffer& audio) {
    auto track = std::make_shared<Engine::Track>();
    track->audio = audio;
    track->path = "/music/song.wav";
    return track;
}

class EngineJobs : public ::testing::Test {
protected:
    fs::path tool(std::string_view name) const { return data.tools() / name; }
    DeckView deck(int which) const { return engine->snapshot().decks[which]; }

    test::ScopedDataHome data;  // before the engine, so its jobs see the test's data folder
    test::TempFolder out;
    // Held by pointer so that a test can destroy it early. As the last member it is also destroyed
    // first, while both folders still exist.
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();
};

// ---- Take export ------------------------------------------------------------------------------

using EngineTakeExport = EngineJobs;

TEST_F(EngineTakeExport, IgnoredUnlessTheTakeIsComplete) {
    // Every state here must survive the call, including exporting, which is set by hand with no
    // export running. The drain gives a wrongly queued job the chance to show itself.
    const int states[] = {Engine::kTakeIdle,      Engine::kTakeArming,    Engine::kTakeArmed,
                          Engine::kTakeRecording, Engine::kTakeExporting, Engine::kTakeInvalid};
    for (int state : states) {
        Peer::setTakeState(*engine, state);
        const std::string before = engine->snapshot().takeStatus;
        engine->exportTake((out / "song.wav").string());
        ASSERT_TRUE(drain(*engine));
        EXPECT_EQ(Peer::takeState(*engine), state);
        EXPECT_EQ(engine->snapshot().takeStatus, before) << state;
    }
    Peer::completeTake(*engine, shortTake());
    const std::string before = engine->snapshot().takeStatus;
    // An empty path is refused without using up the take, which stays complete and can still be
    // exported.
    engine->exportTake("");
    ASSERT_TRUE(drain(*engine));
    EXPECT_EQ(Peer::takeState(*engine), Engine::kTakeComplete);
    EXPECT_EQ(engine->snapshot().takeStatus, before);
    EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST_F(EngineTakeExport, SavesTheSameTakeAgainAndAgain) {
    Peer::completeTake(*engine, shortTake());
    const fs::path target = out / "song.wav";
    // The target already exists, so the frame count read back below also proves that the export
    // replaced it.
    writeFile(target, "an older take");

    // With the worker held, the first export owns the take and a second one is refused.
    std::promise<void> release;
    // The worker stands still in this job until the promise is set. The future is shared because
    // the job must be copyable.
    Peer::enqueue(*engine, [waiting = release.get_future().share()] { waiting.wait(); });
    engine->exportTake(target.string());
    // The job can't have run yet, so the call itself has changed the state. That is what turns the
    // second export away, and second.wav must never appear.
    EXPECT_EQ(Peer::takeState(*engine), Engine::kTakeExporting);
    EXPECT_TRUE(engine->snapshot().takeExporting);
    engine->exportTake((out / "second.wav").string());
    release.set_value();
    ASSERT_TRUE(drain(*engine));
    EXPECT_EQ(engine->snapshot().takeStatus, "Saved WAV \u2022 song.wav");
    EXPECT_EQ(Peer::takeState(*engine), Engine::kTakeComplete);
    EXPECT_EQ(readAudio(target.string()).frames(), 4800u);

    // The extension check minds upper and lower case. The refusal leaves the earlier file and the
    // complete take as they were.
    engine->exportTake((out / "song.WAV").string());
    ASSERT_TRUE(drain(*engine));
    EXPECT_EQ(engine->snapshot().takeStatus, "Choose an .mp3 or .wav filename.");
    EXPECT_EQ(namesIn(out.path()), std::vector<std::string>{"song.wav"});  // "song.WAV" may name it too
    EXPECT_EQ(Peer::takeState(*engine), Engine::kTakeComplete);

    // The fake encoder writes to its eleventh argument, which is where the output path stands. It
    // is installed only now, so the WAV export above ran without any encoder.
    test::FakeTool().writeFile(11, "ID3").install(tool(kEncoderProgram));
    engine->exportTake((out / "song.mp3").string());
    ASSERT_TRUE(drain(*engine));
    EXPECT_EQ(engine->snapshot().takeStatus, "Saved MP3 \u2022 song.mp3");
    EXPECT_EQ(readFile(out / "song.mp3"), "ID3");
    EXPECT_EQ(Peer::takeState(*engine), Engine::kTakeComplete);
    EXPECT_FALSE(fs::exists(out / "second.wav"));
}

TEST_F(EngineTakeExport, DestroyingTheEngineEndsARunningEncoder) {
    // This encoder never ends by itself, so the engine's destructor has to end it or it would wait
    // for ever.
    test::FakeTool().hang().install(tool(kEncoderProgram));
    Peer::completeTake(*engine, shortTake());
    engine->exportTake((out / "song.mp3").string());
    // The temporary file shows that the export is under way; destroying the engine sooner might
    // find the job still queued.
    ASSERT_TRUE(test::eventually([&] {
        for (const auto& entry : fs::directory_iterator(out.path()))
            if (entry.path().string().ends_with(".tmp.mp3")) return true;
        return false;
    }));
    const auto start = std::chrono::steady_clock::now();
    engine.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // Ending the export must also remove its temporary file, and nothing may appear under the
    // final name.
    EXPECT_TRUE(fs::is_empty(out.path()));
}

// ---- Link import ------------------------------------------------------------------------------

using EngineImport = EngineJobs;

const std::string kLink = "https://youtu.be/dQw4w9WgXcQ";
const std::string kRefusal = "Paste an https://youtube.com or https://youtu.be video link.";

TEST_F(EngineImport, RefusedLinkOrDeckChangesOnlyWhatItShould) {
    const DeckView before = deck(0);
    engine->importYouTube(3, kLink);
    engine->importYouTube(-1, kLink);
    EXPECT_EQ(deck(0).status, before.status);

    // A deck whose earlier job still runs gets the refusal all the same.
    test::FakeTool().install(tool(kEncoderProgram));
    // Written before the import starts, because the fake downloader waits only while this file
    // exists and would otherwise fail at once.
    writeFile(data.home() / "hold", "");
    test::FakeTool().waitWhileExists(data.home() / "hold").exitWith(1).install(tool(kDownloaderProgram));
    engine->importYouTube(1, kLink);
    EXPECT_EQ(deck(1).status, "Importing linked audio...");
    EXPECT_TRUE(deck(1).busy);
    EXPECT_FLOAT_EQ(deck(1).progress, 0.05f);
    // The refusal takes over the status and clears busy and progress although the older job is
    // still held. Once released, that job fails and writes its own text over the refusal.
    engine->importYouTube(1, "https://example.org/watch?v=x");
    EXPECT_EQ(deck(1).status, kRefusal);
    EXPECT_FALSE(deck(1).busy);
    EXPECT_EQ(deck(1).progress, 0.0f);
    fs::remove(data.home() / "hold");
    ASSERT_TRUE(drain(*engine));
    EXPECT_TRUE(deck(1).status.starts_with("Import failed. Check the import log in QRVtarnel/Cache: ")) << deck(1).status;
}

TEST_F(EngineImport, FailureQuotesTheLastBytesOfTheLog) {
    test::FakeTool().install(tool(kEncoderProgram));
    const std::string log(400, 'q');
    test::FakeTool().printError(log + "ERROR: Video unavailable").exitWith(1).install(tool(kDownloaderProgram));
    engine->importYouTube(2, kLink);
    ASSERT_TRUE(drain(*engine));
    // The log is 400 + 24 = 424 bytes, so its last 350 begin at byte 74: 326 letters q and then
    // the error line.
    const std::string tail = (log + "ERROR: Video unavailable").substr(log.size() + 24 - 350);
    EXPECT_EQ(deck(2).status, "Import failed. Check the import log in QRVtarnel/Cache: " + tail);
    EXPECT_FALSE(deck(2).busy);
    EXPECT_EQ(deck(2).progress, 0.0f);

    // The downloader is still installed, so a missing encoder alone is enough to stop the import.
    fs::remove(tool(kEncoderProgram));
    engine->importYouTube(0, kLink);
    ASSERT_TRUE(drain(*engine));
    EXPECT_EQ(deck(0).status, "Run " + kFetchScript + " from the download package, then retry.");
}

TEST_F(EngineImport, DownloadedAudioBecomesTheDecksTrack) {
    test::FakeTool().install(tool(kEncoderProgram));
    test::FakeTool().download(data.tools() / "source.wav").install(tool(kDownloaderProgram));
    // The source must be in place before the import starts, as this is the file that the fake
    // downloader hands over.
    writeAudio(test::drumsToneVoiceMix(44100.0, 4.0).mix, (data.tools() / "source.wav").string());

    engine->importYouTube(0, kLink);
    ASSERT_TRUE(drain(*engine, 120s));
    const std::shared_ptr<Engine::Track> track = Peer::track(*engine, 0);
    ASSERT_TRUE(track) << deck(0).status;
    // The track keeps the link as its source, while its path and title come from the file in the
    // cache.
    EXPECT_EQ(track->source, kLink);
    EXPECT_EQ(fs::path(track->path).parent_path(), data.cache());
    EXPECT_TRUE(fs::path(track->path).filename().string().starts_with("youtube_"));
    const DeckView view = deck(0);
    EXPECT_EQ(view.source, kLink);
    EXPECT_EQ(view.title, fs::path(track->path).filename().string());
    EXPECT_TRUE(view.loaded);
}

TEST_F(EngineImport, MissingDownloadIsALoadFailure) {
    test::FakeTool().install(tool(kEncoderProgram));
    // Both programs end without an error but leave no file, so the failure shows up only when the
    // engine tries to load the result.
    test::FakeTool().install(tool(kDownloaderProgram));
    engine->importYouTube(0, kLink);
    ASSERT_TRUE(drain(*engine));
    EXPECT_TRUE(deck(0).status.starts_with("Load failed: ")) << deck(0).status;
    EXPECT_FALSE(Peer::track(*engine, 0));
}

// ---- Stem separation --------------------------------------------------------------------------

using EngineStems = EngineJobs;

const std::string kStemsReady = "Stems ready: choose Full mix / Vocals / Drums / Instruments.";

// A fake runtime that writes stems (argument 5 is the output folder, argument 3 the input), with
// the worker script it is handed.
void fakeRuntime(const fs::path& tools, const test::FakeTool& steps) {
    // The runtime alone is not enough: the worker script is installed beside it each time. Calling
    // this again replaces the fake runtime with new steps.
    test::installShippedStemScript(tools);
    steps.install(tools / kPythonRuntime);
}

// Each stem is a plain copy of the input, so its length must equal the track's.
const test::FakeTool kCopiesInput =
    test::FakeTool()
        .copyArgument(3, 5, "vocals.wav")
        .copyArgument(3, 5, "drums.wav")
        .copyArgument(3, 5, "instruments.wav");

// The separator the paths in the texts put between folder and name.
const std::string kSeparator = (fs::path("a") / "b").string().substr(1, 1);

TEST_F(EngineStems, OnlyDecksAAndBAndOnlyWithATrack) {
    const std::string drums = deck(2).status;
    engine->separateStems(2);
    engine->separateStems(-1);
    engine->separateStems(3);
    EXPECT_EQ(deck(2).status, drums);

    {
        // The gate holds the worker until the closing brace, so the text set by the call itself
        // can be read before the job replaces it.
        test::WorkerGate gate(*engine);
        engine->separateStems(0);
        EXPECT_EQ(deck(0).status, "Preparing local stem separation...");
        EXPECT_TRUE(deck(0).busy);
        EXPECT_FLOAT_EQ(deck(0).progress, 0.05f);
    }
    ASSERT_TRUE(drain(*engine));
    EXPECT_EQ(deck(0).status, "Load audio before separating stems.");
    EXPECT_FALSE(deck(0).busy);
    EXPECT_EQ(deck(0).progress, 0.0f);

    // This deck has a track but no runtime, which leads to the next message. Deck 0 lacked both
    // and was asked for audio, so the track is checked first.
    Peer::setTrack(*engine, 1, trackOf(shortTake()));
    engine->separateStems(1);
    ASSERT_TRUE(drain(*engine));
    EXPECT_EQ(deck(1).status, "Run " + kBrookScript + " from the download package first.");
}

TEST_F(EngineStems, SuccessAttachesTheStemsAndAdvancesTheGeneration) {
    fakeRuntime(data.tools(), kCopiesInput);
    const auto track = trackOf(shortTake());
    Peer::setTrack(*engine, 0, track);
    const std::uint64_t generation = Peer::generation(*engine);

    engine->separateStems(0);
    ASSERT_TRUE(drain(*engine));
    EXPECT_GT(Peer::generation(*engine), generation);
    EXPECT_TRUE(deck(0).stemsReady);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(track->stems[i]) << i;
        EXPECT_EQ(track->stems[i]->frames(), 4800u);
    }
    // All three stems must come from one run's folder, so the other two paths are worked out from
    // the first.
    const fs::path folder = fs::path(track->stemPaths[0]).parent_path();
    EXPECT_EQ(track->stemPaths[1], (folder / "drums.wav").string());
    EXPECT_EQ(track->stemPaths[2], (folder / "instruments.wav").string());

    // A second separation replaces them with the new folder's; the old folder stays.
    engine->separateStems(0);
    ASSERT_TRUE(drain(*engine));
    EXPECT_NE(fs::path(track->stemPaths[0]).parent_path(), folder);
    EXPECT_TRUE(fs::exists(folder / "vocals.wav"));
}

TEST_F(EngineStems, FailuresLeaveEarlierStemsAsTheyWere) {
    fakeRuntime(data.tools(), kCopiesInput);
    const auto track = trackOf(shortTake());
    Peer::setTrack(*engine, 0, track);
    engine->separateStems(0);
    ASSERT_TRUE(drain(*engine));
    // A copy of the paths from the successful run; each failure below must leave the track with
    // exactly these.
    const std::array<std::string, 3> earlier = track->stemPaths;

    fakeRuntime(data.tools(), test::FakeTool().printError("no memory\n").exitWith(1));
    engine->separateStems(0);
    ASSERT_TRUE(drain(*engine));
    const std::string failed = deck(0).status;
    // The folder's name goes on after this prefix in a way the test doesn't fix, so the message is
    // checked from both ends.
    EXPECT_TRUE(failed.starts_with("Stem separation failed. See " + (data.cache() / "stems_").string())) << failed;
    EXPECT_TRUE(failed.ends_with(kSeparator + "separation.log. no memory\n")) << failed;
    EXPECT_FALSE(deck(0).busy);
    EXPECT_EQ(track->stemPaths, earlier);

    // The program succeeds but writes no drums. The stems that did arrive must not be attached on
    // their own, so the earlier set stays whole.
    fakeRuntime(data.tools(), test::FakeTool().copyArgument(3, 5, "vocals.wav").copyArgument(3, 5, "instruments.wav"));
    engine->separateStems(0);
    ASSERT_TRUE(drain(*engine));
    EXPECT_EQ(deck(0).status, "Could not decode this WAV file.");
    EXPECT_EQ(track->stemPaths, earlier);
}

TEST_F(EngineStems, SourceReplacedDuringTheSeparationGetsNoStems) {
    const fs::path hold = data.home() / "hold";
    const fs::path started = data.home() / "started";
    writeFile(hold, "");
    fakeRuntime(data.tools(), test::FakeTool().touch(started).waitWhileExists(hold).append(kCopiesInput));
    const auto first = trackOf(shortTake());
    Peer::setTrack(*engine, 0, first);
    engine->separateStems(0);
    // Only once the fake has started is the job sure to be working on the first track; a swap
    // before that could hand it the second.
    ASSERT_TRUE(test::eventually([&] { return fs::exists(started); }));
    EXPECT_EQ(deck(0).status, "Separating vocals, drums and instruments; this can take several minutes...");
    EXPECT_FLOAT_EQ(deck(0).progress, 0.15f);

    const auto second = trackOf(shortTake());
    Peer::setTrack(*engine, 0, second);
    // Read after the swap, so that only the separation's own result could still advance it.
    const std::uint64_t generation = Peer::generation(*engine);
    fs::remove(hold);
    ASSERT_TRUE(drain(*engine));
    // The stems belong to audio that is no longer in the deck, so they are dropped: neither the
    // new track nor the replaced one gets them.
    EXPECT_FALSE(second->stems[0]);
    EXPECT_FALSE(first->stems[0]);
    EXPECT_NE(deck(0).status, kStemsReady);
    EXPECT_EQ(Peer::generation(*engine), generation);
}

TEST_F(EngineStems, LoadQueuedDuringTheSeparationEndsWithoutStems) {
    test::useFastLoops(*engine);
    writeAudio(test::clickTrack(8000.0, 120.0, 10.0), (out / "first.wav").string());
    writeAudio(test::clickTrack(8000.0, 100.0, 10.0), (out / "second.wav").string());
    engine->loadFile(0, (out / "first.wav").string());
    ASSERT_TRUE(engine->waitUntilReady(120000));

    const fs::path hold = data.home() / "hold";
    const fs::path started = data.home() / "started";
    writeFile(hold, "");
    fakeRuntime(data.tools(), test::FakeTool().touch(started).waitWhileExists(hold).append(kCopiesInput));
    engine->separateStems(0);
    ASSERT_TRUE(test::eventually([&] { return fs::exists(started); }));
    // The load is queued while the separation is still held, and the hold is lifted only
    // afterwards, so the separation ends knowing that newer audio is waiting.
    engine->loadFile(0, (out / "second.wav").string());
    fs::remove(hold);
    ASSERT_TRUE(engine->waitUntilReady(120000));

    const std::shared_ptr<Engine::Track> track = Peer::track(*engine, 0);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->path, (out / "second.wav").string());
    // The track in the deck is the second file, and stems made from the first must not reach it.
    EXPECT_FALSE(track->stems[0]);
    EXPECT_FALSE(deck(0).stemsReady);
    EXPECT_EQ(deck(0).status, "Loops ready");
}

TEST_F(EngineStems, DeckStaysBusyFromTheLoadBeforeItUntilTheStemsAreReady) {
    test::useFastLoops(*engine);
    writeAudio(test::clickTrack(8000.0, 120.0, 10.0), (out / "song.wav").string());
    fakeRuntime(data.tools(), kCopiesInput);
    test::TextRecorder texts(*engine);
    {
        // Both jobs are queued before either can start, so the deck has a second job waiting at
        // the moment the load finishes.
        test::WorkerGate gate(*engine);
        engine->loadFile(0, (out / "song.wav").string());
        engine->separateStems(0);
    }
    ASSERT_TRUE(engine->waitUntilReady(120000));
    const std::vector<test::TextEntry> steps = texts.entriesOf(0);
    const auto stemsReady = std::find_if(steps.begin(), steps.end(),
                                         [](const test::TextEntry& e) { return e.text == kStemsReady; });
    ASSERT_NE(stemsReady, steps.end());
    // Each text before the stems are ready must be shown as busy, including those of the finished
    // load; only the last one of all must be idle.
    for (auto step = steps.begin(); step != stemsReady; ++step) EXPECT_TRUE(step->busy) << step->text;
    EXPECT_FALSE(steps.back().busy);
    EXPECT_TRUE(deck(0).stemsReady);
}

// A failed job on a deck that holds a track: its message is the deck's failure, shown in place of
// the track's details, until the deck's next job starts.
TEST_F(EngineStems, EveryFailedDeckJobIsKeptUntilTheDecksNextJobStarts) {
    test::FakeTool().install(tool(kEncoderProgram));
    test::FakeTool().printError("ERROR: Video unavailable").exitWith(1).install(tool(kDownloaderProgram));
    const auto track = trackOf(shortTake());
    Peer::setTrack(*engine, 0, track);
    struct Case {
        const char* what;
        std::function<void()> start;
        std::string text;  // how the failure begins
    };
    // The order matters: the last case puts a downloader without any steps in place of the failing
    // one that the second case needs. The first case relies on there being no runtime yet.
    const Case cases[] = {
        {"separation without the runtime", [&] { engine->separateStems(0); },
         "Run " + kBrookScript + " from the download package first."},
        {"failed download", [&] { engine->importYouTube(0, kLink); },
         "Import failed. Check the import log in QRVtarnel/Cache: "},
        {"refused link", [&] { engine->importYouTube(0, "https://example.org/watch?v=x"); }, kRefusal},
        {"missing download", [&] {
             test::FakeTool().install(tool(kDownloaderProgram));
             engine->importYouTube(0, kLink);
         }, "Load failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.start();
        ASSERT_TRUE(drain(*engine));
        const std::string failure = deck(0).failure;
        EXPECT_TRUE(failure.starts_with(c.text)) << failure;
        EXPECT_FALSE(deck(0).busy);
        EXPECT_EQ(deck(1).failure, "");

        // A working runtime makes the next job succeed, so the failure text can't be confused with
        // a new one.
        fakeRuntime(data.tools(), kCopiesInput);
        {
            test::WorkerGate gate(*engine);
            engine->separateStems(0);
            EXPECT_EQ(deck(0).failure, failure);  // queued, not yet started
        }
        ASSERT_TRUE(drain(*engine));
        EXPECT_EQ(deck(0).failure, "");
        // Takes the runtime away again, so each case starts with the same tools.
        fs::remove(tool(kPythonRuntime));
    }
}

// The loudest sample of deck A's rendered loops.
float deckALoopPeak(const Engine& engine) {
    // Call this only after waiting for the engine, so that the published set is the one the last
    // change asked for.
    float peak = 0.0f;
    for (const StereoBuffer& loop : Peer::current(engine)->loops[0])
        for (const auto& channel : loop.channels)
            for (float v : channel) peak = std::max(peak, std::abs(v));
    return peak;
}

TEST_F(EngineStems, NextRebuildPlaysTheChosenStem) {
    test::useFastLoops(*engine);
    const StereoBuffer song = test::clickTrack(8000.0, 120.0, 10.0);
    writeAudio(song, (out / "clicks.wav").string());
    const fs::path silence = data.home() / "silence.wav";
    // The silent file is as long as the song, so the drums stem differs from the others in its
    // sound and not in its length.
    writeAudio(test::silence(8000.0, song.frames()), silence.string());
    // Vocals and instruments are the song itself, drums are silence.
    fakeRuntime(data.tools(), test::FakeTool()
                                  .copyArgument(3, 5, "vocals.wav")
                                  .copyArgument(3, 5, "instruments.wav")
                                  .copyFile(silence, 5, "drums.wav"));
    engine->loadFile(0, (out / "clicks.wav").string());
    ASSERT_TRUE(engine->waitUntilReady(120000));
    // The full mix has to be audible first, or the silence measured later would prove nothing.
    ASSERT_GT(deckALoopPeak(*engine), 0.05f) << deck(0).status;

    engine->separateStems(0);
    ASSERT_TRUE(engine->waitUntilReady(120000));
    EXPECT_TRUE(deck(0).stemsReady) << deck(0).status;

    // The choices lie a third apart: 1/3 picks the vocals and 2/3 the drums. The stem is heard
    // only in newly rendered loops, hence the wait before measuring.
    engine->setParameter(kParamDeckAStem, 2.0f / 3.0f);  // drums
    ASSERT_TRUE(engine->waitUntilReady(120000));
    EXPECT_EQ(engine->snapshot().params[kParamDeckAStem], 2.0f / 3.0f);
    EXPECT_LT(deckALoopPeak(*engine), 1e-6f);

    engine->setParameter(kParamDeckAStem, 1.0f / 3.0f);  // vocals
    ASSERT_TRUE(engine->waitUntilReady(120000));
    // The vocals are a copy of the song, so the level must come back; the silence before was the
    // chosen stem and not a loss of the loops.
    EXPECT_GT(deckALoopPeak(*engine), 0.05f);
}

}  // namespace
}  // namespace qrv
