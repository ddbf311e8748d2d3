#include <chrono>
#include <exception>
#include <mutex>

#include "engine/Engine.h"

namespace qrv {

namespace {

// Parameter changes advance the generation without a notification, so this bounds how long an idle
// worker takes to notice them.
constexpr auto kIdlePoll = std::chrono::milliseconds(25);
constexpr auto kReadyPoll = std::chrono::milliseconds(20);

}  // namespace

void Engine::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
    }
    // Notified after the lock is released, so the woken worker does not run straight into a held
    // mutex.
    wakeup.notify_one();
}

void Engine::status(int deck, const std::string& text, bool isBusy, float progress) {
    std::lock_guard lock(mutex);
    statusLocked(deck, text, isBusy, progress);
}

// The caller holds the mutex. A deck outside 0 to 2, such as the -1 used for worker errors, sets
// the overall status text, and busy and progress are then ignored.
void Engine::statusLocked(int deck, const std::string& text, bool isBusy, float progress) {
    if (deck >= 0 && deck <= 2) {
        DeckView& d = view.decks[deck];
        d.status = text;
        d.busy = isBusy;
        d.progress = progress;
    } else {
        view.status = text;
    }
}

void Engine::setTakeText(const std::string& text) {
    std::lock_guard lock(mutex);
    view.takeStatus = text;
}

void Engine::workerMain() {
    while (!stopping.load()) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex);
            const auto deadline = std::chrono::steady_clock::now() + kIdlePoll;
            // A due rebuild is not part of the condition; it is picked up when the wait times out.
            wakeup.wait_until(lock, deadline, [this] { return stopping.load() || !jobs.empty(); });
            // Jobs still queued at this point are not run.
            if (stopping.load()) return;
            if (jobs.empty() && !rebuildDue()) continue;
            // Set before the job leaves the queue, so waitUntilReady never sees neither.
            busy.store(true);
            if (!jobs.empty()) {
                job = std::move(jobs.front());
                jobs.pop_front();
            }
        }
        // The job is empty when only a rebuild is due.
        runJobAndRebuild(job);
        busy.store(false);
    }
}

void Engine::runJobAndRebuild(std::function<void()>& job) {
    // Out of memory while reporting must not end the worker either.
    const auto report = [this](const char* prefix, const char* message) noexcept {
        try {
            status(-1, std::string(prefix) + message, false, 0.0f);
        } catch (...) {
        }
    };
    try {
        // If the job throws, the rebuild is skipped in this pass, but the generation still differs
        // and the next pass finds it due.
        if (job) job();
        if (rebuildDue()) rebuild();
    } catch (const std::exception& e) {
        report("Error: ", e.what());
    } catch (...) {
        report("Unexpected worker error.", "");
    }
    // The job's captures (tracks, buffers) are released here, on the worker.
    job = nullptr;
}

bool Engine::readyLocked() const {
    // The mutex is needed for the queue. A generation whose rebuild failed while rendering does
    // not count as ready.
    return jobs.empty() && !busy.load() && builtGeneration.load() == generation.load() &&
           current.load() != nullptr;
}

// Nothing left that could build the loops for the current settings: their rebuild failed, and it
// is not tried again until the settings change.
bool Engine::rebuildFailedLocked() const {
    return jobs.empty() && !busy.load() && failedGeneration.load() == generation.load();
}

bool Engine::rebuildFailed() const {
    std::lock_guard lock(mutex);
    return rebuildFailedLocked();
}

bool Engine::waitUntilReady(int milliseconds) const {
    if (milliseconds <= 0) return false;
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() - start < limit) {
        {
            std::lock_guard lock(mutex);
            if (readyLocked()) return true;
            if (rebuildFailedLocked()) return false;
        }
        // sleep_for resumes after a signal for the time that is left.
        std::this_thread::sleep_for(kReadyPoll);
    }
    return false;
}

}  // namespace qrv
