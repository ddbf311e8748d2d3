// The engine state text: saveState writes parameters, mapping and sources; restoreState checks a
// text, applies its parameters at once and queues the job that reloads its sources.
#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "audio/AudioIO.h"
#include "engine/Engine.h"
#include "engine/SourceRules.h"

namespace qrv {
namespace {

// A saved cue may lie this far past the latest start and still be taken as that start.
constexpr double kCueTolerance = 0.001;

bool isStopParameter(int id) { return (id >= kParamPadFirst && id < kParamPadFirst + 8) || id == kParamDrumLoop; }

// The saved tempo, key and grid, with the bar structure laid out again from the grid offset, as a
// grid correction does; the confidences stay those of the fresh analysis.
void restoreGrid(AnalysisResult& analysis, double duration, const StateText::D& saved) {
    analysis.bpm = saved.tempo;
    analysis.key = saved.key;
    analysis.minor = saved.minor;
    analysis.gridOffset = std::clamp(saved.gridOffset, 0.0, std::max(duration, 0.0));
    layOutBars(analysis, duration, "Restored grid");
}

// A saved cue placed within the source as it is now; `latest` is the last start a whole loop fits.
Cue restoredCue(const Cue& saved, double latest) {
    if (latest < 0.0) return Cue{0.0, 0.0, "Unavailable"};
    if (saved.start > latest + kCueTolerance) return Cue{latest, 0.0, "Unavailable"};
    return Cue{std::clamp(saved.start, 0.0, latest), saved.score, saved.score > 0.0 ? "Saved cue" : "Unavailable"};
}

// All three stems, or none when any of them cannot be read.
std::array<std::shared_ptr<StereoBuffer>, 3> readStems(const std::array<std::string, 3>& paths) {
    std::array<std::shared_ptr<StereoBuffer>, 3> stems;
    if (paths[0].empty()) return stems;
    try {
        for (std::size_t i = 0; i < stems.size(); ++i) stems[i] = std::make_shared<StereoBuffer>(readAudio(paths[i]));
    } catch (const std::exception&) {
        return {};
    }
    return stems;
}

}  // namespace

StateText::D Engine::savedDeckLocked(int deck) const {
    StateText::D saved;
    const std::shared_ptr<Track>& track = tracks[deck];
    if (!track) return saved;
    const AnalysisResult& a = track->analysis;
    saved.path = track->path;
    saved.source = track->source;
    saved.stemPaths = track->stemPaths;
    saved.tempo = a.bpm;
    saved.gridOffset = a.gridOffset;
    saved.key = a.key;
    saved.minor = a.minor;
    for (std::size_t j = 0; j < saved.cues.size(); ++j) {
        saved.cues[j].start = a.cues[j].start;
        saved.cues[j].score = a.cues[j].score;
    }
    return saved;
}

std::string Engine::saveState() const {
    StateText state;
    for (int id = 0; id < kParamCount; ++id) state.params[id] = params[id].load();
    for (std::size_t i = 0; i < state.midiCc.size(); ++i) state.midiCc[i] = midiCc[i].load();
    {
        std::lock_guard lock(mutex);
        for (int deck = 0; deck < 2; ++deck) state.decks[deck] = savedDeckLocked(deck);
        if (const std::shared_ptr<Track>& drums = tracks[2]) {
            state.drumPath = drums->path;
            state.drumSource = drums->source;
            state.drumBpm = drums->analysis.bpm;
        }
    }
    return writeStateText(state);
}

void Engine::restoreState(const std::string& text) {
    const StateText state = readStateText(text);  // refuses before anything changes

    // Pads and the drum loop are stopped anyway; stored off at once, so none starts in between.
    for (int id = 0; id < kParamCount; ++id) storeParameter(id, isStopParameter(id) ? 0.0f : state.params[id]);
    for (std::size_t i = 0; i < state.midiCc.size(); ++i) midiCc[i].store(state.midiCc[i]);
    stopAll();
    cancelTake();

    RestoreSources sources{state.decks, state.drumPath, state.drumSource, state.drumBpm};
    enqueue([this, sources = std::move(sources)] { runRestoreJob(sources); });
}

void Engine::runRestoreJob(const RestoreSources& sources) {
    clearForRestore();
    publishEmptySet();
    // The cues restored below are not chosen again by the next rebuild.
    lastBars = loopBarsFor(params[kParamLoopLength].load());
    lastChopped = params[kParamChopScrew].load() > 0.5f;
    for (int deck = 0; deck < 2; ++deck) {
        if (stopping.load()) return;
        if (!sources.decks[deck].path.empty()) restoreDeck(deck, sources.decks[deck]);
    }
    if (stopping.load()) return;
    if (!sources.drumPath.empty()) restoreDrums(sources);
    advanceGeneration();
}

void Engine::clearForRestore() {
    std::array<std::shared_ptr<Track>, 3> old;
    {
        std::lock_guard lock(mutex);
        old.swap(tracks);
        for (int deck = 0; deck < 3; ++deck) {
            DeckView& d = view.decks[deck];
            DeckView plain;
            // A load queued behind this job keeps showing that it is on its way.
            if (deckJobQueuedLocked(deck)) {
                plain.status = d.status;
                plain.busy = d.busy;
                plain.progress = d.progress;
            }
            d = std::move(plain);
        }
    }
    // The old sources are freed here, outside the mutex, unless a job still holds them.
}

void Engine::publishEmptySet() {
    auto set = std::make_unique<RenderSet>();
    // At the tempo the audio path runs at now, so its clock keeps its pace until the next rebuild.
    set->bpm = effectiveBpm();
    set->loopBars = 4;
    set->id = 0;
    set->sampleRate = sampleRate.load();
    publish(std::move(set));
}

void Engine::restoreDeck(int deck, const StateText::D& saved) {
    performLoad(deck, saved.path, saved.source);
    std::shared_ptr<Track> track;
    {
        std::lock_guard lock(mutex);
        track = tracks[deck];
    }
    if (!track) return;  // the load failed and says so on the deck
    std::array<std::shared_ptr<StereoBuffer>, 3> stems = readStems(saved.stemPaths);
    const bool stemsRead = stems[0] != nullptr;

    std::lock_guard lock(mutex);
    const double duration = durationOf(track->audio);
    AnalysisResult& a = track->analysis;
    restoreGrid(a, duration, saved);
    const int bars = loopBarsFor(params[kParamLoopLength].load());
    const double latest = duration - bars * barSeconds(saved.tempo);
    for (std::size_t j = 0; j < a.cues.size(); ++j) a.cues[j] = restoredCue(saved.cues[j], latest);
    track->cueBars = bars;
    track->cueChopped = params[kParamChopScrew].load() > 0.5f;
    track->stems = std::move(stems);
    // Kept even when the files are gone, so that a later save still names them.
    track->stemPaths = saved.stemPaths;

    DeckView& d = view.decks[deck];
    d.bpm = a.bpm;
    d.key = a.key;
    d.minor = a.minor;
    d.gridOffset = a.gridOffset;
    d.cues = a.cues;
    d.stemsReady = stemsRead;
}

void Engine::restoreDrums(const RestoreSources& sources) {
    performLoad(2, sources.drumPath, sources.drumSource);
    std::lock_guard lock(mutex);
    if (const std::shared_ptr<Track>& drums = tracks[2]) {
        drums->analysis.bpm = sources.drumBpm;
        view.decks[2].bpm = sources.drumBpm;
    }
}

}  // namespace qrv
