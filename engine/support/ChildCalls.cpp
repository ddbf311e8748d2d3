#include "engine/support/ChildCalls.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "engine/support/Support.h"

namespace qrv {
namespace {

std::atomic<bool> ending{false};

struct RunningCalls {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

// Never destroyed: an interruption may end the program while its statics are being torn down.
RunningCalls& runningCalls() {
    static RunningCalls* const calls = new RunningCalls;
    return *calls;
}

}  // namespace

RunningChildCall::RunningChildCall() {
    RunningCalls& calls = runningCalls();
    const std::lock_guard lock(calls.mutex);
    ++calls.count;
}

RunningChildCall::~RunningChildCall() {
    RunningCalls& calls = runningCalls();
    {
        const std::lock_guard lock(calls.mutex);
        --calls.count;
    }
    calls.changed.notify_all();
}

bool childProcessesEnding() { return ending.load(); }

bool endChildProcesses(std::chrono::milliseconds wait) {
    ending.store(true);
    RunningCalls& calls = runningCalls();
    std::unique_lock lock(calls.mutex);
    return calls.changed.wait_for(lock, wait, [&] { return calls.count == 0; });
}

}  // namespace qrv
