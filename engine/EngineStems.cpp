// Splitting a deck's source into vocals, drums and instruments (Engine::separateStems and its job).
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "engine/Engine.h"
#include "engine/ExternalJobs.h"

namespace qrv {

void Engine::separateStems(int deck) {
    if (deck != 0 && deck != 1) return;
    {
        std::lock_guard lock(mutex);
        ++queuedDeckJobs[deck];  // the deck stays busy through rebuilds until the job has run
        showStatusLocked(deck, "Preparing local stem separation...", true, 0.05f);
    }
    enqueue([this, deck] {
        noteDeckJobStarted(deck);
        try {
            std::shared_ptr<Track> track;
            {
                std::lock_guard lock(mutex);
                track = tracks[deck];
            }
            if (!track) throw std::runtime_error("Load audio before separating stems.");

            SeparatedStems separated = separateStemFiles(track->audio, [this] { return stopping.load(); }, [this, deck] {
                std::lock_guard lock(mutex);
                showStatusLocked(deck, "Separating vocals, drums and instruments; this can take several minutes...",
                                 true, 0.15f);
            });

            bool attached = false;
            {
                std::lock_guard lock(mutex);
                // A source loaded meanwhile does not receive stems made from the one before.
                if (tracks[deck] == track) {
                    track->stems = std::move(separated.stems);
                    track->stemPaths = std::move(separated.paths);
                    view.decks[deck].stemsReady = true;
                    showStatusLocked(deck, "Stems ready: choose Full mix / Vocals / Drums / Instruments.",
                                     deckJobQueuedLocked(deck), 1.0f);
                    attached = true;
                }
            }
            if (attached) advanceGeneration();
        } catch (const std::exception& error) {
            std::lock_guard lock(mutex);
            showFailureLocked(deck, error.what(), deckJobQueuedLocked(deck));
        }
    });
}

}  // namespace qrv
