// The audio output: renders the engine's blocks on a thread of its own and feeds them, as 16-bit
// stereo, to the default sound device.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "app/shell/AudioOutput.h"

namespace qrv {

// What renders one block of audio; for the application, the engine's `process`. Never raises.
class BlockRenderer {
public:
    virtual ~BlockRenderer() = default;
    virtual void render(float* left, float* right, int frames) = 0;
};

// What the start-up steps and the writer say when the sound system fails them, in the words of
// each platform (one table beside each platform's output).
struct SoundTexts {
    const char* noCallback;      // the wake-up event cannot be made
    const char* noOutput;        // the default output device cannot be opened
    const char* notPrepared;     // the device cannot be readied for its first block
    const char* bufferRejected;  // the device refuses a block
};
extern const SoundTexts kSoundTexts;

// A sample as the device takes it: held to -1..1, times 32767, truncated toward zero (a value
// that is not a number gives 0).
std::int16_t toPcm16(float sample);

// Keeps a device that never makes the writer wait (such as a null device) at real speed: blocks
// may run at most `aheadFrames` ahead of the monotonic clock since the last restart. A device
// that holds queued audio paces the writer itself, and the writer restarts the pacer then.
class WallClockPacer {
public:
    using Clock = std::chrono::steady_clock;

    WallClockPacer(double frameRate, std::int64_t aheadFrames) : frameRate(frameRate), aheadFrames(aheadFrames) {}

    void restart(Clock::time_point now, std::int64_t framesQueued) {
        anchor = now;
        framesSinceAnchor = framesQueued;
    }
    // How long to wait before `frames` more may be written; zero when they may go now.
    Clock::duration delayFor(Clock::time_point now, int frames) const;
    void wrote(int frames) { framesSinceAnchor += frames; }

private:
    double frameRate;
    std::int64_t aheadFrames;
    Clock::time_point anchor{};
    std::int64_t framesSinceAnchor = 0;
};

class Sound {
public:
    // `stoppedByFailure`, when given, is set once the audio thread ends by a failure of its own,
    // so whoever shows the program's state can say that the sound has stopped.
    Sound(BlockRenderer& engine, AudioOutput& device, std::atomic<bool>* stoppedByFailure = nullptr)
        : engine(engine), device(device), stoppedByFailure(stoppedByFailure) {}
    // Stops the audio thread and closes the device.
    ~Sound() { shutdown(); }
    Sound(const Sound&) = delete;
    Sound& operator=(const Sound&) = delete;

    // The start-up steps, each raising its message of `kSoundTexts` when it fails.
    void createEvent();       // noCallback
    void openDevice();        // noOutput
    void queueFirstBlocks();  // notPrepared, bufferRejected
    void start();

    // Renders the next block and hands it to the device; raises `bufferRejected` when the device
    // refuses it.
    void queue();

    // Stops and joins the audio thread, then drops what is queued and closes the device.
    void shutdown();

    // False once the audio thread has ended, by shutdown or by a failure of its own.
    bool running() const { return thread.joinable() && !stop.load(); }

private:
    void run() noexcept;

    BlockRenderer& engine;
    AudioOutput& device;
    std::atomic<bool>* stoppedByFailure;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::int16_t samples[AudioOutput::kBlockFrames * AudioOutput::kChannels] = {};
    WallClockPacer pacer{AudioOutput::kSampleRate, AudioOutput::kBlocks * AudioOutput::kBlockFrames};
};

}  // namespace qrv
