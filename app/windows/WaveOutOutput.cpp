/*
 * Plays 16-bit PCM on the default wave-out device through a fixed set of blocks. After open() and
 * prepare(), a caller hands over one block per write() and sleeps in wait() until a block finishes
 * or wake() is called. WHDR_DONE in a block's header marks it free: the device sets it when
 * playback ends and write() clears it. A failed prepare() or write() makes write() and room()
 * refuse until the device is closed and opened again.
 */
#include "app/windows/WaveOutOutput.h"

#include "app/shell/Sound.h"

#include <algorithm>
#include <cstring>

namespace qrv {

const SoundTexts kSoundTexts = {
    "Windows could not create the audio callback.",
    "Windows could not open its default stereo output.",
    "Windows could not prepare the audio output.",
    "Windows rejected an audio buffer.",
};

bool WaveOutOutput::createWakeup() {
    if (wakeup == nullptr) wakeup = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return wakeup != nullptr;
}

bool WaveOutOutput::open() {
    if (device != nullptr) return true;
    if (done == nullptr) done = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (done == nullptr) return false;
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = kChannels;
    format.nSamplesPerSec = kSampleRate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = static_cast<WORD>(kChannels * 2);
    // With two channels a frame is 2 * 2 = 4 bytes, so 48000 frames a second would make 192000
    // bytes.
    format.nAvgBytesPerSec = kSampleRate * format.nBlockAlign;
    if (::waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(done), 0, CALLBACK_EVENT) !=
        MMSYSERR_NOERROR) {
        device = nullptr;
        return false;
    }
    failed = false;
    return true;
}

bool WaveOutOutput::prepare() {
    if (device == nullptr) return false;
    // Comes before the headers are cleared, since it finds prepared blocks by their WHDR_PREPARED
    // flag.
    unprepareAll();
    for (Block& block : blocks) {
        block.header = {};
        block.header.lpData = reinterpret_cast<LPSTR>(block.frames.data());
        block.header.dwBufferLength = static_cast<DWORD>(block.frames.size() * sizeof(std::int16_t));
        if (::waveOutPrepareHeader(device, &block.header, sizeof block.header) != MMSYSERR_NOERROR) {
            failed = true;
            return false;
        }
        block.header.dwFlags |= WHDR_DONE;  // free until first written
    }
    return true;
}

bool WaveOutOutput::isFree(const Block& block) const { return (block.header.dwFlags & WHDR_DONE) != 0; }

// `frames` must hold a whole block, kBlockFrames * kChannels samples, as that many are always
// copied.
bool WaveOutOutput::write(const std::int16_t* frames) {
    if (device == nullptr || failed) return false;
    const auto freeBlock = std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) { return isFree(b); });
    if (freeBlock == blocks.end()) return false;
    std::memcpy(freeBlock->frames.data(), frames, freeBlock->frames.size() * sizeof(std::int16_t));
    // Cleared before the block is queued: done afterwards, it could wipe out the mark of a block
    // that had already finished.
    freeBlock->header.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
    if (::waveOutWrite(device, &freeBlock->header, sizeof freeBlock->header) != MMSYSERR_NOERROR) {
        // A refused block: the device is treated as failed, so the sound thread reports it.
        freeBlock->header.dwFlags |= WHDR_DONE;
        failed = true;
        return false;
    }
    return true;
}

// 0 means that all blocks are still queued, -1 that there is no usable device.
int WaveOutOutput::room() {
    if (device == nullptr || failed) return -1;
    return static_cast<int>(std::count_if(blocks.begin(), blocks.end(), [&](const Block& b) { return isFree(b); }));
}

// Both events reset themselves when they end a wait, and several finished blocks may leave a
// single signal, so room() has to be asked again after waking.
void WaveOutOutput::wait(int milliseconds) {
    HANDLE handles[2];
    DWORD count = 0;
    if (done != nullptr) handles[count++] = done;
    if (wakeup != nullptr) handles[count++] = wakeup;
    if (count == 0) return;
    ::WaitForMultipleObjects(count, handles, FALSE, static_cast<DWORD>(std::max(0, milliseconds)));
}

void WaveOutOutput::wake() {
    if (wakeup != nullptr) ::SetEvent(wakeup);
}

void WaveOutOutput::unprepareAll() {
    for (Block& block : blocks)
        if ((block.header.dwFlags & WHDR_PREPARED) != 0)
            ::waveOutUnprepareHeader(device, &block.header, sizeof block.header);
}

void WaveOutOutput::close() {
    if (device != nullptr) {
        ::waveOutReset(device);  // hands every queued block back as done
        // Headers can be unprepared only once the reset has taken them off the queue, and only
        // while the device is open.
        unprepareAll();
        ::waveOutClose(device);
        device = nullptr;
    }
    for (HANDLE* handle : {&done, &wakeup}) {
        if (*handle != nullptr) ::CloseHandle(*handle);
        *handle = nullptr;
    }
}

std::unique_ptr<AudioOutput> makeAudioOutput() { return std::make_unique<WaveOutOutput>(); }

}  // namespace qrv
