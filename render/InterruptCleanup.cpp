#include "render/InterruptCleanup.h"

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/support/Support.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;

// How long the children still running (the encoder) get to end: their open files cannot be
// removed on Windows, and an encoder that has not yet opened its output could make it again.
// Closing the console gives a program 5 s in all.
constexpr std::chrono::milliseconds kChildrenEndWait{2000};
// Our own worker may still be writing a file for a moment, which on Windows holds it too.
constexpr int kRemovalAttempts = 10;
constexpr std::chrono::milliseconds kRemovalPause{100};

struct Leftovers {
    std::mutex mutex;
    std::vector<fs::path> paths;
};

// Never destroyed: an interruption may come while the tool's statics are being torn down.
Leftovers& leftovers() {
    static Leftovers* const registry = new Leftovers;
    return *registry;
}

void removeWhole(const fs::path& path) {
    for (int attempt = 0; attempt < kRemovalAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kRemovalPause);
        std::error_code error;
        fs::remove_all(path, error);
        if (!error || !fs::exists(fs::symlink_status(path, error))) return;
    }
}

}  // namespace

void removeOnInterrupt(const fs::path& path) {
    Leftovers& registry = leftovers();
    const std::lock_guard lock(registry.mutex);
    registry.paths.push_back(path);
}

fs::path makeRemovedOnInterrupt(const std::function<fs::path()>& make) {
    Leftovers& registry = leftovers();
    const std::lock_guard lock(registry.mutex);
    registry.paths.reserve(registry.paths.size() + 1);  // so the path made is always registered
    fs::path made = make();
    registry.paths.push_back(made);
    return made;
}

void removeRegisteredLeftovers() {
    Leftovers& registry = leftovers();
    // Kept locked: whatever would register a path, or say how the render ended, now waits until
    // the tool has ended by the signal.
    registry.mutex.lock();
    endChildProcesses(kChildrenEndWait);
    for (const fs::path& path : registry.paths) removeWhole(path);
}

void holdWhileInterrupted() {
    Leftovers& registry = leftovers();
    const std::lock_guard lock(registry.mutex);
}

}  // namespace qrv
