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
    status(deck, "Preparing local stem separation...", true, 0.05f);
    noteDeckJobQueued(deck);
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
                status(deck, "Separating vocals, drums and instruments; this can take several minutes...", true, 0.15f);
            });

            bool attached = false;
            {
                std::lock_guard lock(mutex);
                // A source loaded meanwhile does not receive stems made from the one before.
                if (tracks[deck] == track) {
                    track->stems = std::move(separated.stems);
                    track->stemPaths = std::move(separated.paths);
                    DeckView& deckView = view.decks[deck];
                    deckView.busy = false;
                    deckView.stemsReady = true;
                    deckView.progress = 1.0f;
                    deckView.status = "Stems ready: choose Full mix / Vocals / Drums / Instruments.";
                    attached = true;
                }
            }
            if (attached) advanceGeneration();
        } catch (const std::exception& error) {
            status(deck, error.what(), false, 0.0f);
        }
    });
}

}  // namespace qrv
