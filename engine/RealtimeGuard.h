// Marks the audio path on the thread that runs it, so that locks and allocations made from it can
// be caught. The engine mutex checks the mark itself; the tests also replace the global allocation
// functions to check it.
#pragma once

#include <cstdint>
#include <mutex>

namespace qrv::realtime {

// True while the calling thread is inside the audio path.
bool onAudioPath() noexcept;

// Records that the audio path did something it must never do (lock, allocate, free).
void noteViolation() noexcept;

// Violations recorded by every thread since the program started.
std::uint64_t violations() noexcept;

// Marks the calling thread as running the audio path for the lifetime of the scope.
class AudioPathScope {
public:
    AudioPathScope() noexcept;
    ~AudioPathScope();
    AudioPathScope(const AudioPathScope&) = delete;
    AudioPathScope& operator=(const AudioPathScope&) = delete;

private:
    bool outer_;
};

// A plain mutex that records a violation when it is taken on the audio path.
class GuardedMutex {
public:
    void lock() {
        if (onAudioPath()) noteViolation();
        mutex_.lock();
    }
    bool try_lock() {
        if (onAudioPath()) noteViolation();
        return mutex_.try_lock();
    }
    void unlock() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

}  // namespace qrv::realtime
