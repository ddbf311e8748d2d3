// MIDI ideas exported from the loaded decks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "analysis/Analysis.h"
#include "analysis/MidiGenerator.h"
#include "engine/Engine.h"
#include "tests/support/EngineJobsTesting.h"
#include "tests/support/SourcesTestPeer.h"
#include "tests/support/TestAudio.h"
#include "tests/support/TestFiles.h"

namespace qrv {
namespace {

using Peer = SourcesTestPeer;

// Binary mode prevents newline translation. A file that cannot be opened yields an empty string,
// so two missing files would compare equal.
std::string bytesOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Tests put analysed tracks into decks, export through the worker, and compare the file byte for
// byte with one generated directly from the same analyses, tempo, bars and seed.
class EngineMidiExport : public ::testing::Test {
protected:
    // An analysed track put straight into a deck once the first (empty) set is built: an export
    // needs no rendered loops, and nothing makes the engine render them.
    std::shared_ptr<Peer::Track> put(int deck) {
        EXPECT_TRUE(engine.waitUntilReady(60000));
        auto track = std::make_shared<Peer::Track>();
        track->audio = test::clickTrack(8000.0, 120.0, 8.0);
        track->analysis = analyze(track->audio, {}, {});
        Peer::putTrack(engine, deck, track);
        return track;
    }
    std::string exported(MidiCategory category, const std::string& name, int bars = 8) {
        // An empty name stays an empty path; joined to the folder it would name the folder and
        // miss the empty-path check.
        const std::string path = name.empty() ? name : (folder / name).string();
        engine.exportMidi(category, path, bars);
        EXPECT_TRUE(engine.waitUntilReady(60000));
        return path;
    }
    // What the job should have written for these inputs.
    std::string expectedFile(const AnalysisResult* a, const AnalysisResult* b, MidiCategory category,
                             std::uint32_t seed, int bars = 8) {
        // Each call overwrites this file, so its bytes are read back at once. The tempo is read
        // from the engine now, so it must not change between an export and this call.
        const std::filesystem::path path = folder / "expected.mid";
        writeMidi(generateMidi(a, b, category, 0, false, engine.effectiveBpm(), bars, seed), path.string());
        return bytesOf(path);
    }

    // Members are destroyed in reverse order, so the engine and its worker end before the folder
    // that exports write to.
    test::TempFolder folder;
    Engine engine;
};

TEST_F(EngineMidiExport, NeedsALoadedDeckAndThenUsesNoSeed) {
    ASSERT_TRUE(engine.waitUntilReady(1000));
    const std::string path = exported(MidiCategory::Bass, "idea.mid");
    EXPECT_EQ(engine.snapshot().midiStatus, "Load at least one track before generating MIDI.");
    // The refused export leaves the seed at its starting value, so the first one that finds a deck
    // takes 6732.
    EXPECT_EQ(Peer::seed(engine), 6731u);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(EngineMidiExport, ShowsItsProgressThenTheSavedFileName) {
    const std::shared_ptr<Peer::Track> b = put(1);
    {
        // The gate holds the worker back so that the progress text can be read before the job
        // replaces it. Its scope ends before the wait, which needs the worker to run.
        test::WorkerGate gate(engine);
        engine.exportMidi(MidiCategory::Chords, (folder / "idea.mid").string(), 8);
        EXPECT_EQ(engine.snapshot().midiStatus, "Generating a fresh pattern from both decks...");
    }
    ASSERT_TRUE(engine.waitUntilReady(60000));
    EXPECT_EQ(engine.snapshot().midiStatus, "Saved idea.mid — drag the MIDI file into your DAW.");
    // Only deck B is loaded: deck A's analysis is absent.
    EXPECT_EQ(bytesOf(folder / "idea.mid"), expectedFile(nullptr, &b->analysis, MidiCategory::Chords, 6732u));
}

TEST_F(EngineMidiExport, ConsecutiveExportsUseConsecutiveSeeds) {
    const std::shared_ptr<Peer::Track> a = put(0);
    const std::shared_ptr<Peer::Track> b = put(1);
    const std::string first = exported(MidiCategory::Melody, "first.mid", 4);
    const std::string second = exported(MidiCategory::Melody, "second.mid", 4);
    // The seed is advanced before use, so it holds the last one taken: from 6731, the first export
    // uses 6732 and the second 6733.
    EXPECT_EQ(Peer::seed(engine), 6733u);
    EXPECT_EQ(bytesOf(first), expectedFile(&a->analysis, &b->analysis, MidiCategory::Melody, 6732u, 4));
    EXPECT_EQ(bytesOf(second), expectedFile(&a->analysis, &b->analysis, MidiCategory::Melody, 6733u, 4));
}

TEST_F(EngineMidiExport, FailuresShowTheMessageAlone) {
    put(0);
    // Taken after the deck is filled, so that only the exports could account for a difference.
    const std::uint64_t generation = Peer::generation(engine);
    // The cast makes a value that the generator rejects. The message reaches the MIDI status
    // without the "Error: " prefix that exceptions escaping a job get in the global status.
    const std::string path = exported(static_cast<MidiCategory>(5), "bad.mid");
    EXPECT_EQ(engine.snapshot().midiStatus, "Unknown MIDI category");
    EXPECT_FALSE(std::filesystem::exists(path));

    exported(MidiCategory::Bass, "");
    EXPECT_EQ(engine.snapshot().midiStatus, "MIDI export path is empty");
    EXPECT_EQ(Peer::generation(engine), generation);  // exports never touch the loops
}

}  // namespace
}  // namespace qrv
