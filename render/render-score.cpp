// QRVtarnel-render: renders one score through the engine into a WAV or MP3 file, without user
// interface or audio device.
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "engine/Engine.h"
#include "engine/SourceRules.h"
#include "render/InterruptCleanup.h"
#include "render/OutputPlacement.h"
#include "render/ScoreFile.h"
#include "render/ScoreSteps.h"
#include "shared/Paths.h"
#include "shared/Types.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage = "Usage: QRVtarnel-render score.qrv output.wav|output.mp3\n";
constexpr int kReadyTimeoutMs = 120000;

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

// A failed rebuild ends the wait at once; its message, shown as the global status, is the reason.
void waitForEngine(const Engine& engine, const char* timeoutMessage) {
    if (engine.waitUntilReady(kReadyTimeoutMs)) return;
    fail(engine.rebuildFailed() ? engine.snapshot().status : timeoutMessage);
}

void requireAllTracksLoaded(const Engine& engine) {
    const UiSnapshot view = engine.snapshot();
    for (const DeckView& deck : view.decks)
        if (!deck.loaded) fail("Could not prepare all three tracks. Check the sources and their BPM.");
}

// Loop n is bars 2n to 2n + 2 of the source. A loop the source is too short for is never
// rendered, and its pad would play silence; one that ends past the source would have been moved
// back by the cue move, and would play an earlier loop's audio.
bool sourceGivesLoop(const Engine& engine, const DeckView& deck, int deckIndex, int loop) {
    return engine.hasLoop(deckIndex, loop) &&
           loopFits(scoreLoopStart(loop, deck.bpm), kScoreLoopBars, deck.bpm, deck.duration, kRenderRate);
}

void requireNamedLoops(const Engine& engine, const Score& score) {
    const UiSnapshot view = engine.snapshot();
    for (const ScoreCue& cue : score.cues) {
        const int named[2] = {cue.deckA, cue.deckB};
        for (int deck = 0; deck < 2; ++deck)
            if (named[deck] >= 0 && !sourceGivesLoop(engine, view.decks[deck], deck, named[deck]))
                fail(std::string("Deck ") + "AB"[deck] + "'s source is too short for loop " +
                     std::to_string(named[deck]) + ".");
    }
}

// The take is exported into a private folder beside the output and only then moved onto the
// output, so a file that appeared there during the render is never replaced, and a failed render
// leaves nothing at the output path.
void exportOnto(Engine& engine, const fs::path& outputPath, StagingFolder& staging) {
    fs::path staged;
    makeRemovedOnInterrupt([&] {
        staged = staging.stage(outputPath);
        return staged.parent_path();
    });
    // Its files in Cache, and those beside the staged take, go too should the render be interrupted.
    engine.exportTake(pathToUtf8(staged), [](const fs::path& made) { removeOnInterrupt(made); });
    waitForEngine(engine, "Export timed out.");
    std::error_code error;
    if (!fs::is_regular_file(staged, error)) fail(engine.snapshot().takeStatus);
    moveWithoutReplacing(staged, outputPath);
}

// The line is the tool's answer to whoever started it: one that does not arrive is a failure.
void reportSuccess(const std::string& line) {
    const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
    if (std::fflush(stdout) != 0 || !written || std::ferror(stdout))
        fail("Could not write the result line to standard output.");
}

void render(const Score& score, const fs::path& outputPath) {
    requireAudioExtension(outputPath);
    requireFreeOutput(outputPath);
    requireStagingRoom(outputPath);

    StagingFolder staging;  // outlives the engine, whose export job may still be writing into it
    Engine engine;
    engine.prepare(kRenderRate, kRenderBlockFrames);
    setScoreParameters(engine, score);
    RenderBlock block;
    adoptScoreTempo(engine, score, block);  // so the loops rendered after the loads are built for it
    queueSources(engine, score);
    waitForEngine(engine, "Sample preparation timed out.");
    requireAllTracksLoaded(engine);
    requireNamedLoops(engine, score);

    engine.setParameter(kParamDrumLoop, 1.0f);
    engine.armTake();
    if (!engine.snapshot().takeArmed) fail("Recording could not be armed.");
    playCues(engine, score, block);
    if (!engine.snapshot().takeReady) fail("The recording did not reach the requested bar count.");

    const std::string outputText = pathToUtf8(outputPath);  // a name that is not UTF-8 fails before any writing
    exportOnto(engine, outputPath, staging);
    holdWhileInterrupted();
    reportSuccess("OK " + std::to_string(score.bars) + " bars \xC2\xB7 " + outputText + "\n");  // U+00B7
}

int run(const fs::path& scorePath, const fs::path& outputPath) {
    try {
        const Score score = readScore(scorePath);
        render(score, outputPath);
        return 0;
    } catch (const std::exception& e) {
        holdWhileInterrupted();
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        holdWhileInterrupted();
        std::fprintf(stderr, "The render failed.\n");
    }
    return 1;
}

}  // namespace
}  // namespace qrv

namespace qrv {
namespace {

// The command line, as the platform hands it over (UTF-16 on Windows, bytes elsewhere).
template <typename Char>
int runCommandLine(int argc, Char** argv) {
    if (argc != 3) {
        std::fputs(kUsage, stderr);
        const bool help = argc == 2 && fs::path(argv[1]) == fs::path("--help");
        return help ? 0 : 2;
    }
    return run(fs::path(argv[1]), fs::path(argv[2]));
}

}  // namespace
}  // namespace qrv

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    qrv::removeLeftoversOnInterrupt();
    return qrv::runCommandLine(argc, argv);
}
#else
int main(int argc, char** argv) {
    // A reader that has gone makes the write fail, which is reported, instead of ending the tool.
    std::signal(SIGPIPE, SIG_IGN);
    qrv::removeLeftoversOnInterrupt();  // before the engine starts its worker
    return qrv::runCommandLine(argc, argv);
}
#endif
