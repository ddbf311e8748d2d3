// Loading sources into the decks and the loop rebuild that follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "analysis/Analysis.h"
#include "audio/AudioIO.h"
#include "engine/Engine.h"
#include "engine/SourceRules.h"
#include "tests/support/EngineJobsTesting.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/SourcesTestPeer.h"
#include "tests/support/TestAudio.h"
#include "tests/support/TestFiles.h"

namespace qrv {
namespace {

using Peer = SourcesTestPeer;
using test::TextEntry;
using test::TextRecorder;
using test::WorkerGate;

constexpr int kWait = 120000;
// A low rate keeps the sources small: 10 s is 80000 frames, and one 4/4 bar at 120 BPM is 2 s or
// 16000 frames.
constexpr double kRate = 8000.0;

// Fixture with one engine and a temporary folder for its sources. Tests change a setting or queue
// a load, wait with ready(), then read the public snapshot and, through Peer, the internal tracks,
// seed and render set.
class EngineSources : public ::testing::Test {
protected:
    void SetUp() override { test::useFastLoops(engine); }

    std::string writeSource(const std::string& name, const StereoBuffer& audio) {
        const std::string path = (folder / name).string();
        writeAudio(audio, path);
        return path;
    }
    // Clicks at a fixed 120 BPM give the analysis a known tempo, so tests can work out bar lengths
    // from it. Different durations also tell two sources apart.
    std::string clicks(const std::string& name, double seconds) {
        return writeSource(name, test::clickTrack(kRate, 120.0, seconds));
    }
    bool ready() { return engine.waitUntilReady(kWait); }

    // Members are destroyed in reverse order, so the engine is gone before the folder holding its
    // source files.
    test::TempFolder folder;
    Engine engine;
};

// Follows one load from the queue to the rendered loops, then a failing load on the same deck. The
// second half compares against the track, generation and set captured in the first, so the order
// of the two matters.
TEST_F(EngineSources, LoadShowsEachStepThenInstallsAndRendersTheDeck) {
    const std::string path = clicks("clicks.wav", 10.0);
    TextRecorder texts(engine);
    {
        // The gate holds the worker back until the braces close, so the queued state can be read
        // without racing the load itself.
        WorkerGate gate(engine);
        engine.loadFile(0, path);
        const DeckView waiting = engine.snapshot().decks[0];
        EXPECT_EQ(waiting.status, "Loading audio...");
        EXPECT_TRUE(waiting.busy);
        EXPECT_EQ(waiting.progress, 0.0f);
    }
    ASSERT_TRUE(ready());

    EXPECT_EQ(texts.texts(0), (std::vector<std::string>{"Loading audio...",
                                                         "Analyzing rhythm, key and phrase changes...",
                                                         "Analyzing rhythm, key and phrases...",
                                                         "Preparing pitch/tempo matched loops...", "Loops ready"}));
    const std::vector<TextEntry> steps = texts.entriesOf(0);
    // Progress may stand still but must not fall from one text to the next. The last entry is left
    // out here because it alone is no longer busy; it is checked after the loop.
    float last = 0.0f;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].text);
        EXPECT_TRUE(steps[i].busy);
        EXPECT_GE(steps[i].progress, last);
        last = steps[i].progress;
        if (steps[i].text == "Analyzing rhythm, key and phrases...") {
            EXPECT_GE(steps[i].progress, 0.1f);
            EXPECT_LE(steps[i].progress, 0.85f);
        }
    }
    EXPECT_FALSE(steps.back().busy);
    EXPECT_EQ(steps.back().progress, 1.0f);

    // The first track installed gets seed 6732 for its deterministic cue choice.
    EXPECT_EQ(Peer::seed(engine), 6732u);
    const std::shared_ptr<Peer::Track> track = Peer::track(engine, 0);
    ASSERT_TRUE(track);
    // Cue choice is deterministic, so calling it again with the same analysis, duration, loop
    // length of 1 bar and seed must give the cues the engine installed.
    const std::array<Cue, 4> expected = chooseCues(track->analysis, 10.0, 1, false, 6732u, true);
    const UiSnapshot s = engine.snapshot();
    const DeckView& deck = s.decks[0];
    EXPECT_EQ(deck.title, "clicks.wav");
    EXPECT_EQ(deck.path, path);
    EXPECT_TRUE(deck.loaded);
    EXPECT_DOUBLE_EQ(deck.duration, 10.0);
    EXPECT_EQ(deck.waveform, track->analysis.waveform);
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(deck.cues[j].start, expected[j].start);
        EXPECT_EQ(track->analysis.cues[j].label, expected[j].label);
    }
    EXPECT_EQ(s.status, "Ready — both decks share 120 BPM / C major");

    const Engine::RenderSet* set = Peer::current(engine);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->loopBars, 1);
    // The set carries the generation it was built for, which shows that it answers the latest
    // settings and not an earlier state.
    EXPECT_EQ(set->id, Peer::generation(engine));
    for (int j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        // A cue yields a loop only if it scored above zero and one bar fits after its start. At
        // 120 BPM a bar takes 2 s of the 10 s source, so a cue near the end has to leave its slot
        // empty.
        const bool usable = expected[j].score > 0.0 && loopFits(expected[j].start, 1, track->analysis.bpm, 10.0, kRate);
        EXPECT_EQ(set->loops[0][j].frames() > 0, usable);
        if (usable) {
            EXPECT_EQ(set->loops[0][j].sampleRate, kRate);
        }
        // Deck 1 has no track yet, so its slots in the shared set stay empty.
        EXPECT_EQ(set->loops[1][j].frames(), 0u);
    }

    // A load that fails keeps the old track, its view and its loops.
    const std::string missing = (folder / "missing.wav").string();
    const std::uint64_t generation = Peer::generation(engine);
    engine.loadFile(0, missing);
    ASSERT_TRUE(ready());
    const DeckView failed = engine.snapshot().decks[0];
    // The expected text comes from making the same read fail here, so the test does not fix the
    // wording of the reader's error.
    EXPECT_EQ(failed.status, "Load failed: " + test::errorMessage([&] { readAudio(missing); }));
    EXPECT_FALSE(failed.busy);
    EXPECT_EQ(failed.progress, 0.0f);
    EXPECT_EQ(failed.title, "clicks.wav");
    EXPECT_TRUE(failed.loaded);
    EXPECT_EQ(Peer::track(engine, 0), track);
    EXPECT_EQ(Peer::generation(engine), generation);
    // Comparing the pointer, not the contents, shows that the failed load did not even cause an
    // equal set to be built.
    EXPECT_EQ(Peer::current(engine), set);
}

// Separates the two texts of a deck: status follows whatever happened last, while failure stays
// until the deck's own next job runs.
TEST_F(EngineSources, AFailedLoadOutlastsRebuildsOnTheLoadedDeckUntilItsNextJobStarts) {
    const std::string path = clicks("clicks.wav", 10.0);
    engine.loadFile(0, path);
    ASSERT_TRUE(ready());
    EXPECT_EQ(engine.snapshot().decks[0].failure, "");

    const std::string missing = (folder / "missing.wav").string();
    const std::string message = "Load failed: " + test::errorMessage([&] { readAudio(missing); });
    engine.loadFile(0, missing);
    ASSERT_TRUE(ready());
    DeckView deck = engine.snapshot().decks[0];
    EXPECT_EQ(deck.failure, message);
    EXPECT_EQ(deck.status, message);
    EXPECT_TRUE(deck.loaded);

    // Rebuilds for the other deck and for a new tempo give the deck new texts, not a new job.
    engine.loadFile(1, clicks("other.wav", 11.0));
    ASSERT_TRUE(ready());
    engine.setParameter(kParamTargetTempo, test::tempoParameter(100.0));
    ASSERT_TRUE(ready());
    deck = engine.snapshot().decks[0];
    // The rebuilds have overwritten the status, so from here on failure is the only one of the two
    // that still tells of the failed load.
    EXPECT_EQ(deck.status, "Loops ready");
    EXPECT_EQ(deck.failure, message);
    EXPECT_EQ(engine.snapshot().decks[1].failure, "");

    // The next load keeps it while it waits in the queue, and drops it once it runs.
    {
        WorkerGate gate(engine);
        engine.loadFile(0, path);
        // Queueing alone makes the deck busy but must not clear the message; the gate keeps the
        // test at exactly that point.
        EXPECT_EQ(engine.snapshot().decks[0].failure, message);
        EXPECT_TRUE(engine.snapshot().decks[0].busy);
    }
    ASSERT_TRUE(ready());
    deck = engine.snapshot().decks[0];
    EXPECT_EQ(deck.failure, "");
    EXPECT_EQ(deck.status, "Loops ready");
}

TEST_F(EngineSources, LoadIntoAnUnknownDeckDoesNothing) {
    const std::uint64_t generation = Peer::generation(engine);
    const UiSnapshot before = engine.snapshot();
    // Valid decks are 0 to 2, so 3 and -1 lie just outside either end. An unchanged generation
    // shows that no rebuild was asked for.
    engine.loadFile(3, "x.wav");
    engine.loadFile(-1, "x.wav");
    ASSERT_TRUE(engine.waitUntilReady(1000));
    const UiSnapshot after = engine.snapshot();
    for (int d = 0; d < 3; ++d) EXPECT_EQ(after.decks[d].status, before.decks[d].status);
    EXPECT_EQ(Peer::generation(engine), generation);
}

TEST_F(EngineSources, ADeckStaysBusyWhileAnotherLoadForItIsQueued) {
    const std::string first = clicks("first.wav", 10.0);
    const std::string second = clicks("second.wav", 11.0);
    TextRecorder texts(engine);
    {
        WorkerGate gate(engine);
        // Both loads are queued before the worker can start the first, so the first finishes with
        // the second certain to be waiting.
        engine.loadFile(0, first);
        engine.loadFile(0, second);
    }
    ASSERT_TRUE(ready());
    const std::vector<TextEntry> steps = texts.entriesOf(0);
    ASSERT_GE(steps.size(), 2u);
    // The first load's rebuild shows its loops, but the deck stays busy for the second load.
    EXPECT_EQ(std::count_if(steps.begin(), steps.end(), [](const TextEntry& e) { return e.text == "Loops ready"; }),
              2);
    // This covers the first "Loops ready" as well: that text appears while the deck is still busy,
    // so busy and not the text tells when a deck is done.
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) EXPECT_TRUE(steps[i].busy) << steps[i].text;
    EXPECT_FALSE(steps.back().busy);
    EXPECT_EQ(engine.snapshot().decks[0].title, "second.wav");
}

TEST_F(EngineSources, DrumSourceIsLoadedOnceItsLoopIsRendered) {
    // Switched on before the load so that the install has something to switch off; otherwise the
    // check for 0 below would prove nothing.
    engine.setParameter(kParamDrumLoop, 1.0f);
    TextRecorder texts(engine);
    engine.loadFile(2, clicks("drums.wav", 5.0));
    ASSERT_TRUE(ready());

    // Switched off on install, not loaded until the rebuild gave it its loop; no seed used.
    EXPECT_EQ(engine.snapshot().params[kParamDrumLoop], 0.0f);
    // 6731 is the starting value; a load into deck 0 moves it to 6732, but drums have no cues to
    // choose.
    EXPECT_EQ(Peer::seed(engine), 6731u);
    const std::vector<TextEntry> steps = texts.entriesOf(2);
    ASSERT_GE(steps.size(), 2u);
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) EXPECT_FALSE(steps[i].loaded) << steps[i].text;
    EXPECT_EQ(steps.back().text, "16-bar drum loop ready");
    EXPECT_TRUE(steps.back().loaded);
    EXPECT_FALSE(steps.back().busy);
    EXPECT_EQ(steps.back().progress, 1.0f);

    const std::shared_ptr<Peer::Track> track = Peer::track(engine, 2);
    const DeckView drums = engine.snapshot().decks[2];
    EXPECT_EQ(drums.title, "drums.wav");
    EXPECT_EQ(drums.bpm, track->analysis.bpm);
    const DrumLoopPlan plan = planDrumLoop(track->analysis.bpm, track->analysis.gridOffset, 5.0, 5.0);
    ASSERT_GT(plan.bars, 0);
    // A bar lasts 240 / BPM seconds, here at the shared tempo of 120. With a plan of 2 bars that
    // is 2 * 240 * 8000 / 120 = 32000 frames, repeated 16 / 2 = 8 times to 256000.
    const double loopFrames = std::llround(plan.bars * 240.0 * kRate / 120.0);
    EXPECT_EQ(Peer::current(engine)->drums.frames(), static_cast<std::size_t>(16 / plan.bars * loopFrames));
    EXPECT_EQ(Peer::current(engine)->drums.sampleRate, kRate);

    // At 40 BPM (25 is clamped) a bar lasts 6 s, more than the source holds.
    engine.setDrumBpm(25.0);
    ASSERT_TRUE(ready());
    const DeckView slow = engine.snapshot().decks[2];
    EXPECT_EQ(slow.bpm, 40.0);
    EXPECT_EQ(slow.status, "Need at least one complete 4/4 bar. Check source BPM.");
    // Loaded follows the rendered loop, not the installed source: the track is still there, but
    // without a whole bar the deck counts as not loaded.
    EXPECT_FALSE(slow.loaded);
    EXPECT_EQ(Peer::current(engine)->drums.frames(), 0u);
}

TEST_F(EngineSources, DrumLoopIsTheLongestRunOfBarsAfterTheDownbeatRepeatedToSixteen) {
    // 5.0 s at 120 BPM with its first downbeat at 0.5 s: 4.51 s of room holds 2 bars of 2 s.
    auto track = std::make_shared<Peer::Track>();
    // The track is built by hand, so tempo and downbeat are exact numbers and do not depend on
    // what the analysis would find.
    track->audio = test::clickTrack(kRate, 120.0, 5.0);
    track->analysis.bpm = 120.0;
    track->analysis.gridOffset = 0.5;
    Peer::putTrack(engine, 2, track);
    // The new tempo makes the engine rebuild, and it differs from the source's 120 BPM, so the
    // loop has to be stretched and not merely copied.
    engine.setParameter(kParamTargetTempo, test::tempoParameter(100.0));
    ASSERT_TRUE(ready());

    const StereoBuffer& drums = Peer::current(engine)->drums;
    LoopRenderControl split;
    // Copies are compared sample for sample, so the reference has to be rendered with the same
    // options as the engine's own drum loop.
    split.splitChannels = true;
    const StereoBuffer twoBars = renderLoop(track->audio, Cue{0.5, 1.0, "Drum downbeat"}, 120.0, 0, false,
                                            engine.effectiveBpm(), 0, false, 2, false, split);
    // Eight copies of 2 bars make 16. At 100 BPM two bars last 4.8 s, about 38400 frames, so the
    // copies start that far apart.
    ASSERT_EQ(drums.frames(), 8 * twoBars.frames());
    for (std::size_t copy = 0; copy < 8; ++copy) {
        SCOPED_TRACE(copy);
        const auto from = drums.channels[1].begin() + static_cast<std::ptrdiff_t>(copy * twoBars.frames());
        EXPECT_TRUE(std::equal(twoBars.channels[1].begin(), twoBars.channels[1].end(), from));
    }
}

TEST_F(EngineSources, MissingStemFallsBackToTheFullMixWithoutAnotherRebuild) {
    engine.setParameter(kParamDeckAStem, 1.0f / 3.0f);  // vocals, before any separation
    ASSERT_TRUE(ready());
    TextRecorder texts(engine);
    engine.loadFile(0, clicks("song.wav", 10.0));
    ASSERT_TRUE(ready());
    const std::vector<std::string> steps = texts.texts(0);
    ASSERT_GE(steps.size(), 2u);
    // The notice comes just before the final text, so the rebuild that finds the stem missing is
    // the one that finishes with the full mix.
    EXPECT_EQ(steps[steps.size() - 2], "Separate stems first; using the full mix.");
    EXPECT_EQ(steps.back(), "Loops ready");
    EXPECT_EQ(engine.snapshot().params[kParamDeckAStem], 0.0f);

    // The engine has reset the stem parameter by itself. If that counted as a settings change, the
    // generation or the render count would move during the sleep.
    const std::uint64_t generation = Peer::generation(engine);
    const std::size_t rendered = Peer::loopsRendered(engine);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // four idle polls
    EXPECT_EQ(Peer::generation(engine), generation);
    EXPECT_EQ(Peer::builtGeneration(engine), generation);
    EXPECT_EQ(Peer::loopsRendered(engine), rendered);
}

TEST_F(EngineSources, LoopLengthChangeChoosesCuesAgainOncePerDeckAndTempoDoesNot) {
    // Two analysed tracks put in place directly, their cues chosen for the 1-bar setting.
    for (int d = 0; d < 2; ++d) {
        auto track = std::make_shared<Peer::Track>();
        track->audio = test::clickTrack(kRate, 120.0, 10.0);
        track->analysis = analyze(track->audio, {}, {});
        track->analysis.cues = chooseCues(track->analysis, 10.0, 1, false, 1u, true);
        // Records the loop length the cues were chosen for. As it matches the setting, the first
        // rebuild keeps them and the seed stays at 6731.
        track->cueBars = 1;
        Peer::putTrack(engine, d, track);
    }
    // A hand-moved cue has to survive rebuilds at the same loop length, so the later check on new
    // cues also shows that it was replaced.
    engine.moveCue(0, 1, 3.0, false);
    ASSERT_TRUE(ready());
    const std::uint32_t seed = Peer::seed(engine);
    EXPECT_EQ(seed, 6731u);

    // 2 bars: each deck chooses again with the next seed, replacing the cue moved by hand.
    engine.setParameter(kParamLoopLength, 0.34f);
    ASSERT_TRUE(ready());
    EXPECT_EQ(Peer::seed(engine), seed + 2);
    for (int d = 0; d < 2; ++d) {
        const std::shared_ptr<Peer::Track> track = Peer::track(engine, d);
        // The decks take their seeds in order: deck 0 chooses with 6732 and deck 1 with 6733,
        // which leaves the counter at 6733.
        const std::array<Cue, 4> expected = chooseCues(track->analysis, 10.0, 2, false, seed + 1 + d, true);
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(track->analysis.cues[j].start, expected[j].start);
            EXPECT_EQ(engine.snapshot().decks[d].cues[j].label, expected[j].label);
        }
    }
    engine.setParameter(kParamTargetTempo, test::tempoParameter(100.0));
    ASSERT_TRUE(ready());
    // A tempo change alters how loops are stretched, not how many bars they hold, so the cues stay
    // valid and no seed is used.
    EXPECT_EQ(Peer::seed(engine), seed + 2);

    // A rebuild abandoned after choosing does not make the next one choose again: the tempo
    // changes while the 4-bar rebuild is under way.
    bool changed = false;
    // The callback changes the tempo at the moment the 4-bar rebuild announces itself. The flag
    // limits this to one change, so a repeated announcement cannot start another round.
    TextRecorder texts(engine, [&](const TextEntry& e) {
        if (e.deck == -1 && e.text == "Preparing loops at 100 BPM / C major" && !changed) {
            changed = true;
            engine.setParameter(kParamTargetTempo, test::tempoParameter(110.0));
        }
    });
    engine.setParameter(kParamLoopLength, 0.67f);
    ASSERT_TRUE(ready());
    EXPECT_TRUE(changed);
    // Two more seeds for the 4-bar choice, one per deck, reaching 6735. Choosing again after the
    // abandoned rebuild would have made it 6737.
    EXPECT_EQ(Peer::seed(engine), seed + 4);
    const std::vector<std::string> global = texts.texts(-1);
    // The recorder was started after the earlier rebuild at 100 BPM had finished, so a match here
    // could only come from the abandoned one.
    EXPECT_EQ(std::count(global.begin(), global.end(), "Ready — both decks share 100 BPM / C major"), 0);
    EXPECT_EQ(global.back(), "Ready — both decks share 110 BPM / C major");
    // The tempo travels through a normalized parameter, so it comes back close to 110 but not
    // necessarily equal.
    EXPECT_NEAR(Peer::current(engine)->bpm, 110.0, 1e-4);
    EXPECT_EQ(Peer::current(engine)->loopBars, 4);
}

TEST_F(EngineSources, AFailedRebuildWaitsForTheNextSettingsChange) {
    engine.loadFile(0, clicks("song.wav", 6.0));
    ASSERT_TRUE(ready());
    TextRecorder texts(engine);
    // The loop that follows polls the failed generation because a failed rebuild cannot make the
    // engine ready. Once it equals the current generation, the worker has given up on these
    // settings.
    Peer::breakSampleRate(engine, 500.0);
    while (Peer::failedGeneration(engine) != Peer::generation(engine)) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // four idle polls
    EXPECT_EQ(engine.snapshot().status, "Error: Unsupported render sample rate.");
    EXPECT_EQ(texts.texts(-1).size(), 1u);  // one "Preparing loops at" only: no retry
    // Still not ready after the idle polls: a failure does not turn into success without a new
    // change.
    EXPECT_FALSE(engine.waitUntilReady(50));

    // Preparing again restores a usable rate and also counts as the settings change that lets the
    // worker try once more.
    engine.prepare(kRate, 256);
    ASSERT_TRUE(ready());
    EXPECT_EQ(engine.snapshot().status, "Ready — both decks share 120 BPM / C major");
}

// Whatever a loop render raises, the wait ends at once with the failure shown, and the next
// settings change builds the loops again.
TEST_F(EngineSources, AFailedRebuildEndsTheWaitAndTheNextChangeRecovers) {
    // One way for a loop render to fail: what it throws, and the global status that must result.
    struct Case {
        const char* name;
        std::function<void()> fail;
        const char* status;
    };
    // Standard exceptions show their what() text after "Error: ", while a thrown value without one
    // gets a fixed message. The first row relies on the what() text that libstdc++ and libc++ give
    // std::bad_alloc.
    const Case cases[] = {
        {"out of memory", [] { throw std::bad_alloc(); }, "Error: std::bad_alloc"},
        {"standard exception", [] { throw std::runtime_error("The stretcher failed."); },
         "Error: The stretcher failed."},
        {"other thrown value", [] { throw 7; }, "Unexpected worker error."},
    };
    engine.loadFile(0, clicks("song.wav", 6.0));
    ASSERT_TRUE(ready());
    EXPECT_FALSE(engine.rebuildFailed());
    // Raised by 1 twice per case, once to fail and once to recover: 121 and 122, then 123 and 124,
    // then 125 and 126. Each value is new, so each one is a real change, and whole, so the cast to
    // int matches the status text.
    double tempo = 120.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer::failLoopRenders(engine, c.fail);
        engine.setParameter(kParamTargetTempo, test::tempoParameter(tempo += 1.0));
        // Never reached while the rebuild stays failed: only its failure can end this wait.
        EXPECT_FALSE(engine.waitUntilReady(std::numeric_limits<int>::max()));
        EXPECT_TRUE(engine.rebuildFailed());
        EXPECT_EQ(engine.snapshot().status, c.status);

        // Mended, the next settings change builds the loops again.
        Peer::failLoopRenders(engine, {});
        engine.setParameter(kParamTargetTempo, test::tempoParameter(tempo += 1.0));
        EXPECT_TRUE(engine.waitUntilReady(std::numeric_limits<int>::max()));
        EXPECT_FALSE(engine.rebuildFailed());
        EXPECT_EQ(engine.snapshot().status, "Ready — both decks share " + std::to_string(static_cast<int>(tempo)) +
                                                " BPM / C major");
        EXPECT_NEAR(Peer::current(engine)->bpm, tempo, 1e-3);
    }
}

TEST_F(EngineSources, DemoLoadInstallsTheFortyEightKilohertzSongsAtTheEngineRate) {
    test::ScopedDataHome home;
    // The engine rate is set apart from the files' 48000 Hz, so the checks can tell a track kept
    // at its own rate from loops rendered at the engine's.
    engine.prepare(44100.0, 256);
    ASSERT_TRUE(ready());
    const std::uint32_t seed = Peer::seed(engine);
    engine.loadDemo();
    ASSERT_TRUE(ready());

    // One seed for each of the two songs, as with two ordinary loads; the drum deck takes none.
    EXPECT_EQ(Peer::seed(engine), seed + 2);
    const char* names[2] = {"QRV_demo_A_Cmajor_120.wav", "QRV_demo_B_Gmajor_100.wav"};
    const UiSnapshot s = engine.snapshot();
    const Engine::RenderSet* set = Peer::current(engine);
    for (int d = 0; d < 2; ++d) {
        SCOPED_TRACE(d);
        const std::filesystem::path file = home.cache() / names[d];
        EXPECT_EQ(readAudio(file.string()).sampleRate, 48000.0);
        EXPECT_EQ(s.decks[d].title, names[d]);
        EXPECT_EQ(s.decks[d].path, file.string());
        EXPECT_TRUE(s.decks[d].loaded);
        EXPECT_FALSE(s.decks[d].busy);
        EXPECT_EQ(Peer::track(engine, d)->audio.sampleRate, 48000.0);
        // The track above keeps its 48000 Hz and conversion shows up in the rendered loops, so
        // changing the engine rate need not touch the source audio.
        EXPECT_EQ(set->loops[d][0].sampleRate, 44100.0);
    }
    EXPECT_EQ(s.decks[2].title, "Load a drum source");
    EXPECT_TRUE(std::filesystem::is_empty(home.cache()) == false);
    // Besides the two songs nothing may remain in the cache, such as a partly written file under
    // another name.
    for (const auto& entry : std::filesystem::directory_iterator(home.cache()))
        EXPECT_TRUE(entry.path().filename() == names[0] || entry.path().filename() == names[1]) << entry.path();
}

TEST_F(EngineSources, AFailedDemoLoadShowsItsMessageAndLeavesNoDeckBusy) {
    test::ScopedDataHome home;
    // A folder where deck B's song should go: deck A is installed, deck B's file cannot be written.
    std::filesystem::create_directories(home.cache() / "QRV_demo_B_Gmajor_100.wav");
    // Writing to the same blocked path here gives the exact error text the demo load should
    // report.
    const std::string message = test::errorMessage(
        [&] { writeAudio(test::silence(48000.0, 8), (home.cache() / "QRV_demo_B_Gmajor_100.wav").string()); });
    TextRecorder texts(engine);
    engine.loadDemo();
    // The wait succeeds although the demo load failed: a failed load is not a failed rebuild, and
    // the engine can still be ready with deck A's loops.
    ASSERT_TRUE(ready());
    const std::vector<std::string> global = texts.texts(-1);
    // Searched for among the recorded texts, because the rebuild for deck A may replace the global
    // status before the wait returns.
    EXPECT_NE(std::find(global.begin(), global.end(), message), global.end());
    const UiSnapshot s = engine.snapshot();
    EXPECT_TRUE(s.decks[0].loaded);
    EXPECT_FALSE(s.decks[0].busy);
    EXPECT_FALSE(s.decks[1].loaded);
    // Deck B never got its song, so it must be released as well and not be left waiting for a job
    // that has ended.
    EXPECT_FALSE(s.decks[1].busy);
}

}  // namespace
}  // namespace qrv
