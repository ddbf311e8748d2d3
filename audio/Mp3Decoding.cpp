// Decoding MP3 files with libmpg123, kept silent on damaged streams.
#include <mpg123.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "audio/AudioFileParts.h"

namespace qrv::audiofile {
namespace {

// True when the file begins, after any ID3v2 tags, with an MPEG audio frame header: content is
// taken as MP3 only when it says so at its start, not when a frame can be found somewhere in it.
bool startsWithMpegAudio(const InputFile& file) {
    unsigned char head[2];
    if (!file.readAt(contentStart(file), head, sizeof head)) return false;
    const bool sync = head[0] == 0xFF && (head[1] & 0xE0) == 0xE0;
    const bool layer = ((head[1] >> 1) & 0x03) != 0;
    return sync && layer;
}

void initialiseLibrary() {
    // Needed once before any handle with library versions older than the one we build against.
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

struct HandleDeleter {
    void operator()(mpg123_handle* handle) const {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

// Float output at every rate the library offers, so it never converts for us.
bool requestFloatOutput(mpg123_handle* handle) {
    if (mpg123_format_none(handle) != MPG123_OK) return false;
    const long* rates = nullptr;
    std::size_t count = 0;
    mpg123_rates(&rates, &count);
    for (std::size_t i = 0; i < count; ++i) {
        if (mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) != MPG123_OK) {
            return false;
        }
    }
    return true;
}

class Mp3Decoder final : public FrameDecoder {
public:
    Mp3Decoder(Handle handle, StreamFormat format) : handle_(std::move(handle)), format_(format) {}

    StreamFormat format() const override { return format_; }

    std::size_t read(float* interleaved, std::size_t frames) override {
        const std::size_t frameBytes = static_cast<std::size_t>(format_.channels) * sizeof(float);
        auto* out = reinterpret_cast<unsigned char*>(interleaved);
        const std::size_t wanted = frames * frameBytes;
        std::size_t filled = 0;
        while (!ended_ && filled < wanted) {
            std::size_t done = 0;
            const int result = mpg123_read(handle_.get(), out + filled, wanted - filled, &done);
            filled += done;
            if (result == MPG123_NEW_FORMAT && sameFormat()) continue;
            // The end, damage beyond repair, or a stream that changes its layout midway: what
            // came before is kept.
            if (result != MPG123_OK) ended_ = true;
            if (result == MPG123_OK && done == 0) ended_ = true;
        }
        return filled / frameBytes;
    }

private:
    bool sameFormat() {
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        if (mpg123_getformat(handle_.get(), &rate, &channels, &encoding) != MPG123_OK) return false;
        return rate == format_.sampleRate && channels == format_.channels && encoding == MPG123_ENC_FLOAT_32;
    }

    Handle handle_;
    StreamFormat format_;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<FrameDecoder> openMp3(const InputFile& file) {
    if (!startsWithMpegAudio(file)) return nullptr;
    initialiseLibrary();
    int error = MPG123_OK;
    Handle handle(mpg123_new(nullptr, &error));
    if (!handle) return nullptr;
    // Quiet: the library would otherwise print warnings about damaged streams on standard error.
    // ID3v2 tags are skipped unparsed, so their claimed sizes never size an allocation.
    if (mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_SKIP_ID3V2, 0.0) != MPG123_OK ||
        !requestFloatOutput(handle.get()) || mpg123_open_fd(handle.get(), file.descriptor()) != MPG123_OK) {
        return nullptr;
    }
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(handle.get(), &rate, &channels, &encoding) != MPG123_OK ||
        encoding != MPG123_ENC_FLOAT_32) {
        return nullptr;
    }
    // The exact length needs a pass over the frame headers; an unknown one counts as no frames.
    StreamFormat format;
    format.channels = channels;
    format.sampleRate = rate;
    if (mpg123_scan(handle.get()) == MPG123_OK) format.frames = mpg123_length(handle.get());
    if (format.frames < 0) format.frames = 0;
    return std::make_unique<Mp3Decoder>(std::move(handle), format);
}

}  // namespace qrv::audiofile
