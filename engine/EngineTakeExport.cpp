// Saving a complete take as WAV or MP3 (Engine::exportTake and its job).
#include <atomic>
#include <string>
#include <utility>

#include "engine/Engine.h"
#include "engine/ExternalJobs.h"

namespace qrv {

void Engine::exportTake(const std::string& path) { exportTake(path, {}); }

void Engine::exportTake(const std::string& path, std::function<void(const std::filesystem::path&)> creating) {
    if (path.empty()) return;
    int complete = kTakeComplete;
    // The swap gives the job sole use of the take buffers; a second export or an arming waits.
    if (!takeState.compare_exchange_strong(complete, kTakeExporting)) return;
    try {
        enqueue([this, path, creating = std::move(creating)] {
            // The take text is written before the take is free again, whatever happens.
            struct CompleteAtEnd {
                std::atomic<int>& state;
                ~CompleteAtEnd() { state.exchange(kTakeComplete); }
            } completeAtEnd{takeState};
            setTakeText(saveTake(take, path, [this] { return stopping.load(); }, creating));
        });
    } catch (...) {
        takeState.exchange(kTakeComplete);  // nothing was queued: the take is free again
    }
}

}  // namespace qrv
