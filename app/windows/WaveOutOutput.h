// The Windows default output device through wave-out, as the audio output.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <mmsystem.h>

#include <array>
#include <memory>

#include "app/shell/AudioOutput.h"

namespace qrv {

class WaveOutOutput final : public AudioOutput {
public:
    WaveOutOutput() = default;
    ~WaveOutOutput() override { close(); }
    WaveOutOutput(const WaveOutOutput&) = delete;
    WaveOutOutput& operator=(const WaveOutOutput&) = delete;

    bool createWakeup() override;
    bool open() override;
    bool prepare() override;
    bool write(const std::int16_t* frames) override;
    int room() override;
    int capacity() const override { return kBlocks; }
    void wait(int milliseconds) override;
    void wake() override;
    void close() override;

private:
    struct Block {
        WAVEHDR header{};
        std::array<std::int16_t, kBlockFrames * kChannels> frames{};
    };
    bool isFree(const Block& block) const;
    void unprepareAll();

    HWAVEOUT device = nullptr;
    HANDLE done = nullptr;    // set by the device whenever it finishes a block
    HANDLE wakeup = nullptr;  // set by wake()
    std::array<Block, kBlocks> blocks{};
    bool failed = false;
};

}  // namespace qrv
