// The default sound device as the audio output sees it, behind one small interface so that the
// sound system of each platform (ALSA on Linux) sits beside the others.
#pragma once

#include <cstdint>

namespace qrv {

class AudioOutput {
public:
    // The fixed output format: 48000 Hz, 16-bit, stereo, blocks of 512 frames, four blocks queued.
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr int kBlockFrames = 512;
    static constexpr int kBlocks = 4;

    virtual ~AudioOutput() = default;

    // The means by which `wake` ends a `wait` at once.
    virtual bool createWakeup() = 0;
    // Opens the default output device in the fixed format.
    virtual bool open() = 0;
    // Makes the opened device ready for its first block.
    virtual bool prepare() = 0;
    // Queues one block of kBlockFrames interleaved frames (left, right); false when the device
    // refuses it. An underrun or a suspend is recovered from on the way.
    virtual bool write(const std::int16_t* frames) = 0;
    // How many blocks the device takes now without waiting, 0..capacity(); -1 when the device
    // has failed beyond recovery. An underrun or a suspend is recovered from first.
    virtual int room() = 0;
    // How many blocks the device holds when full.
    virtual int capacity() const = 0;
    // Waits until the device has room, `wake` is called, or the time is up.
    virtual void wait(int milliseconds) = 0;
    virtual void wake() = 0;
    // Drops whatever is queued and closes the device; safe when nothing is open.
    virtual void close() = 0;
};

}  // namespace qrv
