#include "render/InterruptCleanup.h"

#include <mutex>
#include <system_error>
#include <vector>

namespace qrv {
namespace {

namespace fs = std::filesystem;

// An encoder that has not yet opened its output may make it again while its folder goes.
constexpr int kRemovalAttempts = 5;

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
    // Kept locked: whatever would register a path now waits until the tool has ended.
    registry.mutex.lock();
    for (const fs::path& path : registry.paths) removeWhole(path);
}

}  // namespace qrv
