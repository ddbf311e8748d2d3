// QRVtarnel-render: renders one score through the engine into a WAV or MP3 file, without user
// interface or audio device.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "engine/Engine.h"
#include "render/OutputPlacement.h"
#include "render/ScoreFile.h"
#include "shared/Paths.h"
#include "shared/Types.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage = "Usage: QRVtarnel-render score.qrv output.wav|output.mp3\n";
constexpr double kRenderRate = 44100.0;
constexpr int kBlockFrames = 256;
constexpr int kReadyTimeoutMs = 120000;
constexpr int kFirstPadNote = 36;  // notes 36..39 are deck A's pads, 40..43 deck B's
constexpr int kPadCount = 8;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// The extension must be ".wav" or ".mp3" exactly; a leading full stop alone is no extension.
void requireAudioExtension(const fs::path& outputPath) {
    const fs::path extension = outputPath.filename().extension();
    if (extension != ".wav" && extension != ".mp3") fail("Output must end in .wav or .mp3.");
}

// Anything at the output path (a dangling link included) is refused.
void requireFreeOutput(const fs::path& outputPath) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(outputPath, error);
    if (status.type() == fs::file_type::not_found) return;
    if (error) fail("Could not check the output " + outputPath.string() + ": " + error.message() + ".");
    fail(kNewOutputMessage);
}

// The two block buffers receive every block's output, which the tool never reads.
struct Block {
    std::array<float, kBlockFrames> left{};
    std::array<float, kBlockFrames> right{};
};

void setScoreParameters(Engine& engine, const Score& score) {
    engine.setParameter(kParamHostLock, 1.0f);
    engine.setParameter(kParamTargetTempo, static_cast<float>(std::clamp((score.bpm - 40.0) / 180.0, 0.0, 1.0)));
    engine.setParameter(kParamTargetKey, static_cast<float>(score.key) / 11.0f);
    engine.setParameter(kParamTargetMode, static_cast<float>(score.minor));
    engine.setParameter(kParamLoopLength, 1.0f / 3.0f);  // 2-bar loops
    engine.setParameter(kParamLaunchQuantize, static_cast<float>(score.quantize));
    engine.setParameter(kParamTakeLength, score.bars == 16 ? 0.0f : score.bars == 32 ? 0.5f : 1.0f);
    engine.setParameter(kParamDeckALevel, static_cast<float>(score.gains[0]) / 100.0f);
    engine.setParameter(kParamDeckBLevel, static_cast<float>(score.gains[1]) / 100.0f);
    engine.setParameter(kParamDrumLevel, static_cast<float>(score.gains[2]) / 100.0f);
}

// Each deck offers four consecutive two-bar loops from the start of its source, on a grid whose
// first downbeat is at 0 s. The engine runs these in order, so every edit finds its track loaded.
void queueSources(Engine& engine, const Score& score) {
    for (int deck = 0; deck < 2; ++deck) {
        const ScoreTrack& track = score.tracks[static_cast<std::size_t>(deck)];
        engine.loadFile(deck, track.path);
        engine.setSourceGrid(deck, track.bpm, 0.0, track.key, track.minor != 0);
        for (int cue = 0; cue < 4; ++cue) engine.moveCue(deck, cue, cue * 480.0 / track.bpm, false);
    }
    engine.loadFile(2, score.tracks[2].path);
    engine.setDrumBpm(score.tracks[2].bpm);
}

int frameAtBeat(double beat, double bpm) { return static_cast<int>(std::llround(beat * 60.0 * kRenderRate / bpm)); }

// Switches the pads of one cue: every pad off, then the loops it names on, restarted.
void startCue(Engine& engine, const ScoreCue& cue) {
    for (int note = kFirstPadNote; note < kFirstPadNote + kPadCount; ++note) engine.noteOff(note);
    if (cue.deckA >= 0 && cue.deckA <= 3) engine.noteOn(kFirstPadNote + cue.deckA, 1.0f);
    if (cue.deckB >= 0 && cue.deckB <= 3) engine.noteOn(kFirstPadNote + 4 + cue.deckB, 1.0f);
}

// Renders the take in blocks, passing the score's clock as host tempo and beat.
void playCues(Engine& engine, const Score& score, Block& block) {
    for (std::size_t k = 0; k < score.cues.size(); ++k) {
        const double beat = score.cues[k].beat;
        const double endBeat = k + 1 < score.cues.size() ? score.cues[k + 1].beat : 4.0 * score.bars;
        startCue(engine, score.cues[k]);
        const int frames = frameAtBeat(endBeat, score.bpm) - frameAtBeat(beat, score.bpm);
        for (int offset = 0; offset < frames; offset += kBlockFrames) {
            const int count = std::min(kBlockFrames, frames - offset);
            engine.process(block.left.data(), block.right.data(), count, score.bpm,
                           beat + offset * score.bpm / 2646000.0, true);
        }
    }
}

void waitForEngine(const Engine& engine, const char* timeoutMessage) {
    if (!engine.waitUntilReady(kReadyTimeoutMs)) fail(timeoutMessage);
}

void requireAllTracksLoaded(const Engine& engine) {
    const UiSnapshot view = engine.snapshot();
    for (const DeckView& deck : view.decks)
        if (!deck.loaded) fail("Could not prepare all three tracks. Check the sources and their BPM.");
}

// The take is exported into a private folder beside the output and only then moved onto the
// output, so a file that appeared there during the render is never replaced, and a failed render
// leaves nothing at the output path.
void exportOnto(Engine& engine, const fs::path& outputPath, StagingFolder& staging) {
    const fs::path staged = staging.stage(outputPath);
    engine.exportTake(pathToUtf8(staged));
    waitForEngine(engine, "Export timed out.");
    std::error_code error;
    if (!fs::is_regular_file(staged, error)) fail(engine.snapshot().takeStatus);
    moveWithoutReplacing(staged, outputPath);
}

void render(const Score& score, const fs::path& outputPath) {
    requireAudioExtension(outputPath);
    requireFreeOutput(outputPath);

    StagingFolder staging;  // outlives the engine, whose export job may still be writing into it
    Engine engine;
    engine.prepare(kRenderRate, kBlockFrames);
    setScoreParameters(engine, score);

    // One frame at the score's tempo first, so that the loops rendered after the loads are
    // built for it.
    Block block;
    engine.process(block.left.data(), block.right.data(), 1, score.bpm, 0.0, true);
    queueSources(engine, score);
    waitForEngine(engine, "Sample preparation timed out.");
    requireAllTracksLoaded(engine);

    engine.setParameter(kParamDrumLoop, 1.0f);
    engine.armTake();
    if (!engine.snapshot().takeArmed) fail("Recording could not be armed.");
    playCues(engine, score, block);
    if (!engine.snapshot().takeReady) fail("The recording did not reach the requested bar count.");

    const std::string outputText = pathToUtf8(outputPath);  // a name that is not UTF-8 fails before any writing
    exportOnto(engine, outputPath, staging);
    const std::string line = "OK " + std::to_string(score.bars) + " bars \xC2\xB7 " + outputText + "\n";  // U+00B7
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

int run(const fs::path& scorePath, const fs::path& outputPath) {
    try {
        const Score score = readScore(scorePath);
        render(score, outputPath);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "The render failed.\n");
    }
    return 1;
}

}  // namespace
}  // namespace qrv

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs(qrv::kUsage, stderr);
        const bool help = argc == 2 && std::filesystem::path(argv[1]) == std::filesystem::path("--help");
        return help ? 0 : 2;
    }
    return qrv::run(argv[1], argv[2]);
}
