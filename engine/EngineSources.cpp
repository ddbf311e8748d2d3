// Loading a file into a deck: decode, analyse, choose cues and install the track.
#include <array>
#include <exception>
#include <filesystem>
#include <mutex>
#include <utility>

#include "analysis/Analysis.h"
#include "audio/AudioIO.h"
#include "engine/Engine.h"
#include "engine/SourceRules.h"
#include "engine/support/Support.h"
#include "shared/Paths.h"

namespace qrv {
namespace {

// The demo songs are always synthesised at this rate; the rebuild resamples them.
constexpr double kDemoRate = 48000.0;
constexpr std::array<const char*, 2> kDemoFileNames = {"QRV_demo_A_Cmajor_120.wav", "QRV_demo_B_Gmajor_100.wav"};

}  // namespace

// Counts a job before it is enqueued; the job must call noteDeckJobStarted once when it runs, or
// the deck would count as having work waiting for good.
void Engine::noteDeckJobQueued(int deck) {
    std::lock_guard lock(mutex);
    ++queuedDeckJobs[deck];
}

// Called first in a job, so that from then on deckJobQueuedLocked reports only jobs waiting behind
// the running one. An earlier job's failure is cleared here too.
void Engine::noteDeckJobStarted(int deck) {
    std::lock_guard lock(mutex);
    if (queuedDeckJobs[deck] > 0) --queuedDeckJobs[deck];
    view.decks[deck].failure.clear();
}

// The caller holds the mutex. A job that ends passes this as the busy flag, so a deck with another
// job waiting does not look finished in between.
bool Engine::deckJobQueuedLocked(int deck) const { return queuedDeckJobs[deck] > 0; }

void Engine::showStatusLocked(int deck, const std::string& text, bool isBusy, float progress) {
    statusLocked(deck, text, isBusy, progress);
    if (textTrace) textTrace(deck);
}

// The text goes into two places: later status texts replace the status, while the failure stays
// until the next job for the deck starts or a restore resets the view.
void Engine::showFailureLocked(int deck, const std::string& text, bool isBusy) {
    view.decks[deck].failure = text;
    showStatusLocked(deck, text, isBusy, 0.0f);
}

// Decks 0 and 1 are the song decks and 2 is the drum source. The count and the busy text change
// under one lock, so nobody sees one without the other.
void Engine::loadFile(int deck, const std::string& path) {
    if (deck < 0 || deck > 2) return;
    {
        std::lock_guard lock(mutex);
        ++queuedDeckJobs[deck];
        showStatusLocked(deck, "Loading audio...", true, 0.0f);
    }
    enqueue([this, deck, path] {
        noteDeckJobStarted(deck);
        performLoad(deck, path, std::string());
    });
}

// Runs inside a job, without the mutex. A file that cannot be read or analysed leaves the earlier
// track installed, because installTrack replaces it only at the end.
void Engine::performLoad(int deck, const std::string& utf8Path, const std::string& source) {
    try {
        installTrack(deck, readAudio(utf8Path), utf8Path, source);
    } catch (const std::exception& e) {
        std::lock_guard lock(mutex);
        showFailureLocked(deck, std::string("Load failed: ") + e.what(), deckJobQueuedLocked(deck));
    }
}

// The caller holds the mutex. The drum loop is switched off with every new source, and the view
// fields are filled before the pointer is moved away.
void Engine::installDrumTrackLocked(std::shared_ptr<Track> track) {
    DeckView& d = view.decks[2];
    d.title = fileTitle(track->path);
    d.path = track->path;
    d.source = track->source;
    d.duration = durationOf(track->audio);
    d.bpm = track->analysis.bpm;
    d.gridOffset = track->analysis.gridOffset;
    // Loaded only once the rebuild has rendered its drum loop.
    d.loaded = false;
    tracks[2] = std::move(track);
    storeParameter(kParamDrumLoop, 0.0f);
    advanceGeneration();
}

// The caller holds the mutex and advances the generation afterwards. The reference to the analysis
// outlives the move, since only the pointer moves and tracks[deck] keeps the object alive.
void Engine::installDeckTrackLocked(int deck, std::shared_ptr<Track> track) {
    const AnalysisResult& a = track->analysis;
    DeckView& d = view.decks[deck];
    d.title = fileTitle(track->path);
    d.path = track->path;
    d.source = track->source;
    d.duration = durationOf(track->audio);
    d.bpm = a.bpm;
    d.gridOffset = a.gridOffset;
    d.tempoConfidence = a.tempoConfidence;
    d.keyConfidence = a.keyConfidence;
    d.key = a.key;
    d.minor = a.minor;
    d.cues = a.cues;
    d.waveform = a.waveform;
    d.loaded = true;
    // A newly loaded track carries no stems; restoreDeck attaches saved ones afterwards.
    d.stemsReady = false;
    tracks[deck] = std::move(track);
    showStatusLocked(deck, "Preparing pitch/tempo matched loops...", true, 0.9f);
}

void Engine::installTrack(int deck, StereoBuffer buffer, const std::string& path, const std::string& source) {
    {
        std::lock_guard lock(mutex);
        showStatusLocked(deck, "Analyzing rhythm, key and phrase changes...", true, 0.1f);
    }
    auto track = std::make_shared<Track>();
    track->audio = std::move(buffer);
    track->path = path;
    track->source = source;

    const auto cancel = [this] { return stopping.load(); };
    // Maps analysis progress onto 0.1 to 0.85 of the bar, so 0.5 shows as 0.475; installing then
    // shows 0.9. It takes the mutex, so analyze must be called without it.
    const auto progress = [this, deck](float p) {
        std::lock_guard lock(mutex);
        showStatusLocked(deck, "Analyzing rhythm, key and phrases...", true, 0.1f + 0.75f * p);
    };
    track->analysis = analyze(track->audio, cancel, progress);
    // Once the engine is stopping the analysis may have been cut short, so the local track is
    // dropped and the installed one stays.
    if (stopping.load()) return;

    if (deck == 2) {
        std::lock_guard lock(mutex);
        installDrumTrackLocked(std::move(track));
        return;
    }
    // Advances with each song deck load, so loading the same file again passes chooseCues a
    // different seed.
    ++seed;
    // Records the loop length and chop setting the cues were chosen for, as the parameters can
    // change later.
    track->cueBars = loopBarsFor(params[kParamLoopLength].load());
    track->cueChopped = params[kParamChopScrew].load() > 0.5f;
    // Not yet visible to anyone else, so chosen without the mutex.
    track->analysis.cues = chooseCues(track->analysis, durationOf(track->audio), track->cueBars, track->cueChopped,
                                      seed, true);
    {
        std::lock_guard lock(mutex);
        installDeckTrackLocked(deck, std::move(track));
    }
    advanceGeneration();
}

// One job fills both decks, so both are counted before it is queued and both are marked started
// when it runs.
void Engine::loadDemo() {
    noteDeckJobQueued(0);
    noteDeckJobQueued(1);
    enqueue([this] {
        noteDeckJobStarted(0);
        noteDeckJobStarted(1);
        runDemoJob();
    });
}

void Engine::runDemoJob() {
    try {
        const std::filesystem::path cache = dataDirectory() / kCacheFolder;
        for (int deck = 0; deck < 2; ++deck) {
            StereoBuffer song = demoTrack(deck, kDemoRate);
            const std::string path = pathToUtf8(cache / kDemoFileNames[deck]);
            // Replaces the old file only once the new one is complete, so a second program
            // loading the demo at the same time never reads half a song.
            writeAudio(song, path);
            // The song is installed from memory, not read back; the path names the copy just
            // written. Moving it must come after writeAudio, which still needs the samples.
            installTrack(deck, std::move(song), path, std::string());
        }
    } catch (const std::exception& e) {
        std::lock_guard lock(mutex);
        showStatusLocked(-1, e.what(), false, 0.0f);
        // The decks keep their texts, but no longer show the failed job as running.
        for (int deck = 0; deck < 2; ++deck) {
            const DeckView& d = view.decks[deck];
            if (d.busy && !deckJobQueuedLocked(deck)) showStatusLocked(deck, d.status, false, d.progress);
        }
    }
}

}  // namespace qrv
