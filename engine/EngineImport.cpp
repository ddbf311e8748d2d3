// Filling a deck from a video link (Engine::importYouTube and its job).
#include <exception>
#include <string>

#include "engine/Engine.h"
#include "engine/ExternalJobs.h"
#include "engine/Support.h"

namespace qrv {

void Engine::importYouTube(int deck, const std::string& link) {
    if (deck < 0 || deck > 2) return;
    if (!validYouTubeUrl(link)) {
        status(deck, linkRefusalText(), false, 0.0f);
        return;
    }
    status(deck, "Importing linked audio...", true, 0.05f);
    noteDeckJobQueued(deck);
    enqueue([this, deck, link] {
        noteDeckJobStarted(deck);
        std::string path;
        try {
            path = downloadLinkedAudio(link, [this] { return stopping.load(); });
        } catch (const std::exception& error) {
            status(deck, error.what(), false, 0.0f);
            return;
        }
        performLoad(deck, path, link);  // reports its own failures, a missing file included
    });
}

}  // namespace qrv
