// The user's corrections of a loaded deck: reroll, cue moves, grid and key, drum tempo. Each job
// edits the track's analysis under the engine mutex and lets the rebuild render the result.
#include <cmath>
#include <mutex>
#include <optional>

#include "analysis/Analysis.h"
#include "engine/Engine.h"
#include "engine/SourceRules.h"

namespace qrv {
namespace {

// Decks 0 and 1 are the ones with cues and a source grid to edit. Deck 2 holds the drum source, so
// the cue and grid edits refuse it.
bool isPlayDeck(int deck) { return deck == 0 || deck == 1; }

}  // namespace

// The work runs as a job on the worker, so a deck emptied or replaced in the meantime is looked up
// afresh and an empty one is skipped.
void Engine::randomize(int deck) {
    if (!isPlayDeck(deck)) return;
    enqueue([this, deck] {
        std::lock_guard lock(mutex);
        const std::shared_ptr<Track> track = tracks[deck];
        if (!track) return;
        const int bars = loopBarsFor(params[kParamLoopLength].load());
        const bool chopped = params[kParamChopScrew].load() > 0.5f;
        // A new seed for each request gives chooseCues a different starting point for the same
        // analysis.
        ++seed;
        track->analysis.cues = chooseCues(track->analysis, durationOf(track->audio), bars, chopped, seed, false);
        // Records what the cues were chosen for. Without this the rebuild's rechooseCuesLocked
        // could see a mismatch and replace the new cues at once.
        track->cueBars = bars;
        track->cueChopped = chopped;
        DeckView& d = view.decks[deck];
        d.cues = track->analysis.cues;
        // Busy and progress are passed back unchanged, so a deck with an import still waiting
        // keeps showing as busy.
        showStatusLocked(deck, "Preparing new loop selection...", d.busy, d.progress);
        // Makes rebuildDue true, and the worker renders the new cues right after this job returns.
        advanceGeneration();
    });
}

void Engine::moveCue(int deck, int slot, double seconds, bool snap) {
    if (!isPlayDeck(deck) || slot < 0 || slot > 3 || !std::isfinite(seconds)) return;
    enqueue([this, deck, slot, seconds, snap] {
        std::lock_guard lock(mutex);
        const std::shared_ptr<Track> track = tracks[deck];
        if (!track) return;
        const AnalysisResult& a = track->analysis;
        // The start depends on the loop length at the time the job runs, not at the time of the
        // call.
        const std::optional<double> start =
            manualCueStart(seconds, snap, a.gridOffset, a.bpm, durationOf(track->audio),
                           loopBarsFor(params[kParamLoopLength].load()));
        if (!start) return;  // the source is shorter than one loop
        // The score must be above zero, because planRebuild leaves out cues that score zero or
        // less.
        track->analysis.cues[slot] = Cue{*start, 1.0, snap ? "Manual / bar snap" : "Manual / free"};
        view.decks[deck].cues = track->analysis.cues;
        advanceGeneration();
    });
}

void Engine::setSourceGrid(int deck, double bpm, double gridOffset, int key, bool minor) {
    if (!isPlayDeck(deck) || !std::isfinite(bpm) || !std::isfinite(gridOffset)) return;
    enqueue([this, deck, bpm, gridOffset, key, minor] {
        std::lock_guard lock(mutex);
        const std::shared_ptr<Track> track = tracks[deck];
        if (!track) return;
        AnalysisResult& a = track->analysis;
        const double duration = durationOf(track->audio);
        // The grid is corrected first, since chooseCues reads the same analysis and has to work
        // from the new tempo and offset.
        correctGrid(a, duration, bpm, gridOffset, key, minor);
        const int bars = loopBarsFor(params[kParamLoopLength].load());
        const bool chopped = params[kParamChopScrew].load() > 0.5f;
        ++seed;
        a.cues = chooseCues(a, duration, bars, chopped, seed, true);
        track->cueBars = bars;
        track->cueChopped = chopped;
        DeckView& d = view.decks[deck];
        // The view takes its values from the analysis after correctGrid, not from the arguments,
        // so it shows what the rebuild will use.
        d.bpm = a.bpm;
        d.gridOffset = a.gridOffset;
        d.key = a.key;
        d.minor = a.minor;
        d.tempoConfidence = a.tempoConfidence;
        d.keyConfidence = a.keyConfidence;
        d.cues = a.cues;
        advanceGeneration();
    });
}

void Engine::setDrumBpm(double bpm) {
    if (!std::isfinite(bpm)) return;
    enqueue([this, bpm] {
        std::lock_guard lock(mutex);
        const std::shared_ptr<Track> track = tracks[2];
        if (!track) return;
        // The view gets the clamped tempo too, so the display matches the tempo the drum loop is
        // planned with.
        track->analysis.bpm = clampedTempo(bpm);
        view.decks[2].bpm = track->analysis.bpm;
        advanceGeneration();
    });
}

}  // namespace qrv
