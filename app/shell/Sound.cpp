/*
 * Start-up readies the device and queues the first blocks on the caller's thread, then start()
 * hands over to a thread that writes one block per free place. Both go through queue() and its
 * unlocked sample buffer, so queue() belongs to the audio thread after start(). Failures throw
 * during start-up, but on the thread they end the loop and set the caller's flag.
 */
#include "app/shell/Sound.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace qrv {

namespace {

constexpr int kWaitMilliseconds = 100;
constexpr auto kLongestPause = std::chrono::milliseconds(kWaitMilliseconds);

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

}  // namespace

std::int16_t toPcm16(float sample) {
    // Clamping lets a NaN through, and converting that to an integer is undefined.
    if (sample != sample) return 0;
    // 0.5 gives 16383 and -1 gives -32767, so -32768 never comes out.
    return static_cast<std::int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
}

WallClockPacer::Clock::duration WallClockPacer::delayFor(Clock::time_point now, int frames) const {
    // At 1000 frames a second with 300 allowed ahead, 300 counted and 100 more wanted give 0.1 s
    // after the anchor.
    const double allowedSeconds = static_cast<double>(framesSinceAnchor + frames - aheadFrames) / frameRate;
    const Clock::time_point allowedAt =
        anchor + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(allowedSeconds));
    return allowedAt > now ? allowedAt - now : Clock::duration::zero();
}

void Sound::createEvent() {
    if (!device.createWakeup()) fail(kSoundTexts.noCallback);
}

void Sound::openDevice() {
    if (!device.open()) fail(kSoundTexts.noOutput);
}

void Sound::queueFirstBlocks() {
    if (!device.prepare()) fail(kSoundTexts.notPrepared);
    for (int i = 0; i < AudioOutput::kBlocks; ++i) queue();
}

void Sound::queue() {
    std::array<float, AudioOutput::kBlockFrames> left{}, right{};
    engine.render(left.data(), right.data(), AudioOutput::kBlockFrames);
    for (int i = 0; i < AudioOutput::kBlockFrames; ++i) {
        samples[2 * i] = toPcm16(left[i]);
        samples[2 * i + 1] = toPcm16(right[i]);
    }
    if (!device.write(samples)) fail(kSoundTexts.bufferRejected);
}

void Sound::start() {
    // The first blocks are already queued: the clock of a device that never waits starts with them.
    pacer.restart(WallClockPacer::Clock::now(), AudioOutput::kBlocks * AudioOutput::kBlockFrames);
    thread = std::thread([this] { run(); });
}

void Sound::run() noexcept {
    try {
        while (!stop.load()) {
            device.wait(kWaitMilliseconds);
            if (stop.load()) break;
            const int room = device.room();
            if (room < 0) fail(kSoundTexts.bufferRejected);
            // A device holding queued audio plays at its own speed and makes us wait for room.
            if (room < device.capacity()) pacer.restart(WallClockPacer::Clock::now(), 0);
            for (int i = 0; i < room && !stop.load(); ++i) {
                const auto delay = pacer.delayFor(WallClockPacer::Clock::now(), AudioOutput::kBlockFrames);
                if (delay > WallClockPacer::Clock::duration::zero()) {
                    // The capped pause and the break lead back to the outer loop, which checks
                    // stop and the room again before writing.
                    std::this_thread::sleep_for(std::min<WallClockPacer::Clock::duration>(delay, kLongestPause));
                    break;
                }
                queue();
                pacer.wrote(AudioOutput::kBlockFrames);
            }
        }
    } catch (...) {
        // The sound stops; the window stays usable and says so.
        if (stoppedByFailure != nullptr) stoppedByFailure->store(true);
    }
    // A thread ended by failure stays joinable, so running() needs this flag to turn false.
    stop.store(true);
}

void Sound::shutdown() {
    // Set before the wake, so the woken thread sees it; the join precedes close() because the
    // thread may still be using the device.
    stop.store(true);
    device.wake();
    if (thread.joinable()) thread.join();
    device.close();
}

}  // namespace qrv
