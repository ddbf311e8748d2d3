/*
 * Plays blocks of interleaved 16-bit samples on ALSA's default device, opened non-blocking, with
 * an eventfd that can end a wait early. open sets the format and learns how many blocks the device
 * buffer holds; after prepare, room tells how many blocks fit now and write delivers one. Errors
 * met by room and write go through recover, which counts each success. close releases the device
 * and the eventfd, so both createWakeup and open are needed before the output can be used fully
 * again.
 */
#include "app/linux/AlsaOutput.h"

#include "app/shell/Platform.h"
#include "app/shell/Sound.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace qrv {

const SoundTexts kSoundTexts = {
    "The sound system could not create the audio callback.",
    "Could not open the default stereo audio output.",
    "The sound system could not prepare the audio output.",
    "The sound system rejected an audio buffer.",
};

namespace {

// Limits what ALSA may fill in; the array in wait has one more place for the eventfd.
constexpr int kMostPollDescriptors = 16;

// Access, format, channels and rate must be accepted exactly, while period and buffer sizes may be
// moved to what the device offers. blockCapacity is written only on success.
bool setFormat(snd_pcm_t* pcm, int& blockCapacity) {
    snd_pcm_hw_params_t* hw = nullptr;
    // Allocated on the stack, so the early returns have nothing to free.
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm, hw) < 0) return false;
    if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return false;
    if (snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16) < 0) return false;
    if (snd_pcm_hw_params_set_channels(pcm, hw, AudioOutput::kChannels) < 0) return false;
    if (snd_pcm_hw_params_set_rate(pcm, hw, AudioOutput::kSampleRate, 0) < 0) return false;
    snd_pcm_uframes_t period = AudioOutput::kBlockFrames;
    if (snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr) < 0) return false;
    snd_pcm_uframes_t buffer = AudioOutput::kBlockFrames * AudioOutput::kBlocks;
    if (snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer) < 0) return false;
    if (snd_pcm_hw_params(pcm, hw) < 0) return false;
    // The size is read back because the device may have settled on another one. Part of a block
    // does not count: a buffer of 3.5 blocks has capacity 3, and the minimum is 1.
    if (snd_pcm_hw_params_get_buffer_size(hw, &buffer) < 0) return false;
    blockCapacity = std::max(1, static_cast<int>(buffer / AudioOutput::kBlockFrames));
    return true;
}

}  // namespace

bool AlsaOutput::createWakeup() {
    // An existing eventfd is kept, so repeated calls leak nothing.
    if (wakeup < 0) wakeup = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return wakeup >= 0;
}

bool AlsaOutput::open() {
    if (pcm != nullptr) return true;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        pcm = nullptr;
        return false;
    }
    if (!setFormat(pcm, blockCapacity)) {
        snd_pcm_close(pcm);
        pcm = nullptr;
        return false;
    }
    return true;
}

bool AlsaOutput::prepare() { return pcm != nullptr && snd_pcm_prepare(pcm) == 0; }

// The last argument keeps ALSA from printing a message. Errors that snd_pcm_recover does not
// handle come back negative and are reported as failure.
bool AlsaOutput::recover(int error) {
    if (snd_pcm_recover(pcm, error, 1) < 0) return false;
    recovered.fetch_add(1);
    return true;
}

bool AlsaOutput::write(const std::int16_t* frames) {
    if (pcm == nullptr) return false;
    snd_pcm_uframes_t left = kBlockFrames;
    // Counts failures over the whole block and is not reset by a partial write; the fourth one
    // refuses the block, part of which may already be with the device.
    int attempts = 0;
    while (left > 0) {
        const snd_pcm_sframes_t written = writer(pcm, frames, left);
        if (written >= 0) {
            // The device counts frames but the pointer counts samples: with two channels, 100
            // frames written move it by 200.
            frames += written * kChannels;
            left -= static_cast<snd_pcm_uframes_t>(written);
            continue;
        }
        // An underrun or a suspend is recovered and the block written again; anything else, or
        // a device that keeps failing, refuses the block.
        if (++attempts > 3) return false;
        // The buffer is full, which is no fault in non-blocking mode, so this waits up to 100 ms
        // for space. It still uses up an attempt, so a stalled device cannot hold the caller
        // forever.
        if (written == -EAGAIN) {
            snd_pcm_wait(pcm, 100);
        } else if (!recover(static_cast<int>(written))) {
            return false;
        }
    }
    return true;
}

// Returns whole blocks only: 0 means the buffer is full for now, -1 that there is no device or it
// could not be recovered. After a recovery the space is asked for once more, as the first answer
// was an error.
int AlsaOutput::room() {
    if (pcm == nullptr) return -1;
    snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
    if (avail < 0) {
        if (!recover(static_cast<int>(avail))) return -1;
        avail = snd_pcm_avail_update(pcm);
        if (avail < 0) return -1;
    }
    return std::min(blockCapacity, static_cast<int>(avail / kBlockFrames));
}

void AlsaOutput::wait(int milliseconds) {
    pollfd descriptors[kMostPollDescriptors + 1];
    int count = 0;
    if (pcm != nullptr) {
        count = snd_pcm_poll_descriptors(pcm, descriptors, kMostPollDescriptors);
        if (count < 0) count = 0;
    }
    // Added last, so that the check after poll finds it at count - 1 however many descriptors ALSA
    // supplied.
    if (wakeup >= 0) descriptors[count++] = {wakeup, POLLIN, 0};
    if (count == 0) return;
    if (::poll(descriptors, static_cast<nfds_t>(count), milliseconds) > 0 && wakeup >= 0 &&
        (descriptors[count - 1].revents & POLLIN) != 0) {
        std::uint64_t signalled = 0;
        // Reading sets the counter back to zero. Otherwise each later poll would return at once;
        // several wakes before this read count as one.
        [[maybe_unused]] const ssize_t ignored = ::read(wakeup, &signalled, sizeof signalled);
    }
}

// The counter stays raised until wait reads it, so a wake that comes just before a wait is not
// lost.
void AlsaOutput::wake() {
    if (wakeup < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakeup, &one, sizeof one);
}

void AlsaOutput::close() {
    if (pcm != nullptr) {
        // Discards what is still queued instead of playing it out, so closing does not wait for
        // the buffer to empty.
        snd_pcm_drop(pcm);
        snd_pcm_close(pcm);
        pcm = nullptr;
    }
    if (wakeup >= 0) {
        ::close(wakeup);
        // Together with the null pcm this makes a second close harmless, such as the destructor's
        // after an explicit one.
        wakeup = -1;
    }
}

std::unique_ptr<AudioOutput> makeAudioOutput() { return std::make_unique<AlsaOutput>(); }

}  // namespace qrv
