/*
 * Passes on the engine's snapshot, replacing only its status text when the shared flag says the
 * sound has stopped.
 */
#include "app/shell/SoundStatusModel.h"

namespace qrv {

UiSnapshot SoundStatusModel::snapshot() const {
    UiSnapshot shown = engine.snapshot();
    if (soundStopped.load()) shown.status = stoppedText;
    return shown;
}

std::string soundStoppedText(const char* reason) {
    return std::string(reason) + " The sound has stopped; restart QRVtarnel to hear it again.";
}

}  // namespace qrv
