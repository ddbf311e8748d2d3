// The ALSA "default" device as the audio output.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <memory>

#include "app/shell/AudioOutput.h"

namespace qrv {

class AlsaOutput final : public AudioOutput {
public:
    // How blocks reach the device; tests put a writer that fails on purpose in its place.
    using WriteFunction = snd_pcm_sframes_t (*)(snd_pcm_t*, const void*, snd_pcm_uframes_t);

    explicit AlsaOutput(WriteFunction writer = snd_pcm_writei) : writer(writer) {}
    ~AlsaOutput() override { close(); }
    AlsaOutput(const AlsaOutput&) = delete;
    AlsaOutput& operator=(const AlsaOutput&) = delete;

    bool createWakeup() override;
    bool open() override;
    bool prepare() override;
    bool write(const std::int16_t* frames) override;
    int room() override;
    int capacity() const override { return blockCapacity; }
    void wait(int milliseconds) override;
    void wake() override;
    void close() override;

    // Underruns and suspends recovered from so far.
    int recoveries() const { return recovered.load(); }

private:
    bool recover(int error);

    WriteFunction writer;
    snd_pcm_t* pcm = nullptr;
    int wakeup = -1;  // eventfd
    int blockCapacity = kBlocks;
    std::atomic<int> recovered{0};
};

}  // namespace qrv
