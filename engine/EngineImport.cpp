// Filling a deck from a video link (Engine::importYouTube and its job).
#include <exception>
#include <mutex>
#include <string>

#include "engine/Engine.h"
#include "engine/ExternalJobs.h"
#include "engine/support/Support.h"

namespace qrv {

void Engine::importYouTube(int deck, const std::string& link) {
    if (deck < 0 || deck > 2) return;
    if (!validYouTubeUrl(link)) {
        std::lock_guard lock(mutex);
        showFailureLocked(deck, linkRefusalText(), false);
        return;
    }
    {
        std::lock_guard lock(mutex);
        ++queuedDeckJobs[deck];  // the deck stays busy through rebuilds until the job has run
        showStatusLocked(deck, "Importing linked audio...", true, 0.05f);
    }
    enqueue([this, deck, link] {
        noteDeckJobStarted(deck);
        std::string path;
        try {
            path = downloadLinkedAudio(link, [this] { return stopping.load(); });
        } catch (const std::exception& error) {
            std::lock_guard lock(mutex);
            showFailureLocked(deck, error.what(), deckJobQueuedLocked(deck));
            return;
        }
        performLoad(deck, path, link);  // reports its own failures, a missing file included
    });
}

}  // namespace qrv
