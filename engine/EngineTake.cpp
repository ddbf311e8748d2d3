/*
 * Records a fixed number of bars into buffers allocated in advance. armTake claims the take state,
 * sizes the buffers and publishes them by storing the armed state last; captureTake then waits for
 * a bar line, copies block after block and marks the take complete when full. The state decides
 * who may touch the buffers, so its changes must keep this order.
 */
#include <cmath>
#include <new>

#include "engine/Engine.h"
#include "shared/ParameterValues.h"

namespace qrv {

namespace {

constexpr const char* kTakeCompleteText = "Take complete • ready to save as MP3";
constexpr const char* kTakeAllocationFailedText = "Could not allocate a recording buffer.";

}  // namespace

void Engine::armTake() {
    int state = takeState.load();
    if (state != kTakeIdle && state != kTakeComplete && state != kTakeInvalid) return;
    // Of two callers arming at once only one wins the swap. While the state is arming, captureTake
    // returns at once, so the buffers can be replaced.
    if (!takeState.compare_exchange_strong(state, kTakeArming)) return;

    const double rate = sampleRate.load();
    const double tempo = effectiveBpm();
    try {
        const int bars = takeBarsFor(params[kParamTakeLength].load());
        // A bar is 4 beats of 60 / tempo seconds, hence 240: 4 bars at 120 BPM and 48000 Hz give
        // 384000 frames, or 8 seconds.
        const auto length = static_cast<std::uint64_t>(std::llround(240.0 * rate * bars / tempo));
        // Allocated before they replace the old buffers, so a failure leaves those untouched.
        std::vector<float> left(length, 0.0f);
        std::vector<float> right(length, 0.0f);
        take.channels[0] = std::move(left);
        take.channels[1] = std::move(right);
        take.sampleRate = rate;
        takeBpm = tempo;
        takeIndex.store(0);
        takeLength.store(length);
        takeBars.store(bars);
        // Drops a cancel requested while nothing was recording, as restoreState may do; otherwise
        // it would end this take at its first block.
        takeCancel.store(false);
        setTakeText(kTakeCompleteText);
    } catch (const std::exception&) {
        // Storing the text may itself throw when memory is short; that is swallowed so the state
        // still returns to idle instead of staying at arming.
        try {
            setTakeText(kTakeAllocationFailedText);
        } catch (...) {
        }
        takeState.store(kTakeIdle);
        return;
    }
    takeState.store(kTakeArmed);
}

void Engine::cancelTake() { takeCancel.store(true); }

void Engine::captureTake(const float* left, const float* right, int frames, double blockBeat, double tempo,
                         double rate) noexcept {
    const int state = takeState.load();
    if (state != kTakeArmed && state != kTakeRecording) return;
    if (takeCancel.exchange(false)) {
        takeState.store(kTakeIdle);
        return;
    }
    if (std::fabs(tempo - takeBpm) > 0.05 || rate != take.sampleRate) {
        takeState.store(kTakeInvalid);
        return;
    }

    std::size_t start = 0;
    if (state == kTakeArmed) {
        const double barLine = std::ceil((blockBeat - 0.00000001) / 4.0) * 4.0;
        const double offset = std::ceil((barLine - blockBeat) * 60.0 * rate / tempo - 0.00001);
        if (offset >= static_cast<double>(frames)) return;
        start = offset > 0.0 ? static_cast<std::size_t>(offset) : 0;
        takeState.store(kTakeRecording);
    }

    const std::size_t takeFrames = take.frames();
    const std::size_t index = takeIndex.load();
    // The last block usually overshoots, so only what still fits is copied and the index lands
    // exactly on the take's length.
    const std::size_t n = std::min(static_cast<std::size_t>(frames) - start, takeFrames - index);
    std::copy(left + start, left + start + n, take.channels[0].begin() + static_cast<std::ptrdiff_t>(index));
    std::copy(right + start, right + start + n, take.channels[1].begin() + static_cast<std::ptrdiff_t>(index));
    takeIndex.store(index + n);
    if (index + n == takeFrames) takeState.store(kTakeComplete);
}

}  // namespace qrv
