// Reading WAV, MP3 and FLAC files into stereo buffers, and writing stereo float WAV files.
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/AudioFileParts.h"
#include "audio/AudioIO.h"
#include "shared/OutputFiles.h"
#include "shared/Paths.h"

namespace qrv {
namespace {

// ---- Reading ----

constexpr const char* kUnsupportedFormatMessage =
    "Native import supports WAV, MP3 and FLAC. Convert other formats to WAV first.";
constexpr const char* kLimitsMessage =
    "Use a non-empty audio file up to 12 minutes, with 1-8 channels and a standard sample rate.";

enum class Decoder { Wav, Mp3, Flac };

struct ExtensionDecoder {
    std::string_view extension;
    Decoder decoder;
};

constexpr std::array<ExtensionDecoder, 4> kDecoders = {{
    {".wav", Decoder::Wav},
    {".wave", Decoder::Wav},
    {".mp3", Decoder::Mp3},
    {".flac", Decoder::Flac},
}};

// Frames decoded per library call; the chunk buffer is the only block sized by the channel count.
constexpr std::size_t kReadChunkFrames = 4096;

// Channels are first reserved for the frames the header promises, but never for more than the
// file's size can plausibly hold (eight frames a byte is beyond any codec's normal ratio). Past
// that they grow only as frames arrive, so a small file whose header claims hours of audio never
// makes us allocate for the claim.
constexpr std::size_t kMinimumReserveFrames = 65536;
constexpr std::uintmax_t kPlausibleFramesPerFileByte = 8;

const char* decodeFailureMessage(Decoder decoder) {
    switch (decoder) {
        case Decoder::Wav: return "Could not decode this WAV file.";
        case Decoder::Mp3: return "Could not decode this MP3 file.";
        case Decoder::Flac: return "Could not decode this FLAC file.";
    }
    return "Could not decode this WAV file.";
}

// The extension alone decides; only A to Z are folded, so no locale can change the outcome.
Decoder decoderForPath(const std::filesystem::path& path) {
    std::u8string extension = path.extension().u8string();
    std::string lowered(extension.begin(), extension.end());
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const ExtensionDecoder& entry : kDecoders) {
        if (lowered == entry.extension) return entry.decoder;
    }
    throw std::runtime_error(kUnsupportedFormatMessage);
}

// The library recognises files by their content; a file must also be what its name says.
bool containerMatches(Decoder decoder, int format) {
    const int container = format & SF_FORMAT_TYPEMASK;
    switch (decoder) {
        case Decoder::Wav:
            return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64 ||
                   container == SF_FORMAT_W64;
        case Decoder::Mp3: return false;  // MP3 never goes to libsndfile: see openMp3
        case Decoder::Flac: return container == SF_FORMAT_FLAC;
    }
    return false;
}

std::uint64_t longestFrames(std::int64_t rate) { return static_cast<std::uint64_t>(rate) * 720u; }

// A stream read to its end has its length checked while it is read.
bool withinLimits(const audiofile::StreamFormat& format) {
    const auto channels = static_cast<std::uint32_t>(format.channels);
    const auto rate = static_cast<std::uint32_t>(format.sampleRate);
    if (format.channels != channels || format.sampleRate != rate) return false;
    if (channels - 1u > 7u) return false;
    if (rate - 8000u > 184000u) return false;
    if (format.readToEnd) return true;
    if (format.frames <= 0) return false;  // also an MP3 stream of unknown length
    return static_cast<std::uint64_t>(format.frames) <= longestFrames(rate);
}

float sanitise(float x) {
    if (!std::isfinite(x)) return 0.0f;
    return std::clamp(x, -4.0f, 4.0f);
}

// Channels are first reserved for what the header promises, but never for more than the file's
// size can plausibly hold.
std::size_t initialReserveFrames(std::uint64_t fileBytes, std::size_t promised) {
    if (fileBytes > promised / kPlausibleFramesPerFileByte) return promised;
    const auto plausible = static_cast<std::size_t>(fileBytes * kPlausibleFramesPerFileByte);
    return std::min(promised, std::max(plausible, kMinimumReserveFrames));
}

// libsndfile on a descriptor we opened; the descriptor stays ours.
class SndfileDecoder final : public audiofile::FrameDecoder {
public:
    SndfileDecoder(SNDFILE* file, const SF_INFO& info) : file_(file), info_(info) {
        // Integer samples scale to ±1; float samples pass unclipped, to be limited by sanitise.
        sf_command(file_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    }
    ~SndfileDecoder() override { sf_close(file_); }
    SndfileDecoder(const SndfileDecoder&) = delete;
    SndfileDecoder& operator=(const SndfileDecoder&) = delete;

    // The library gives the largest count for a stream that does not say its length.
    audiofile::StreamFormat format() const override {
        if (info_.frames == SF_COUNT_MAX) return {info_.channels, info_.samplerate, 0, true};
        return {info_.channels, info_.samplerate, info_.frames, false};
    }

    std::size_t read(float* interleaved, std::size_t frames) override {
        const auto wanted = static_cast<sf_count_t>(frames);
        const sf_count_t got = sf_readf_float(file_, interleaved, wanted);
        return got <= 0 ? 0 : static_cast<std::size_t>(std::min(got, wanted));
    }

private:
    SNDFILE* file_;
    SF_INFO info_;
};

std::unique_ptr<audiofile::FrameDecoder> openDecoder(Decoder decoder, const audiofile::InputFile& file) {
    if (decoder == Decoder::Mp3) return audiofile::openMp3(file);
    // libsndfile picks its decoder by the content and would hand MPEG data to a decoder that
    // prints on standard error, so only content that starts as the name says reaches it.
    if (decoder == Decoder::Wav && !(audiofile::looksLikeWav(file) && audiofile::wavHeadersSafe(file))) return nullptr;
    if (decoder == Decoder::Flac && !file.holdsAt(audiofile::contentStart(file), "fLaC", 4)) return nullptr;
    SF_INFO info{};
    SNDFILE* opened = sf_open_fd(file.descriptor(), SFM_READ, &info, SF_FALSE);
    if (opened == nullptr) return nullptr;
    if (!containerMatches(decoder, info.format)) {
        sf_close(opened);
        return nullptr;
    }
    return std::make_unique<SndfileDecoder>(opened, info);
}

void reserveFrames(StereoBuffer& buffer, std::size_t frames) {
    for (std::vector<float>& channel : buffer.channels) channel.reserve(frames);
}

// Makes room for `needed` frames, doubling but never past what the header promised.
void growFor(StereoBuffer& buffer, std::size_t needed, std::size_t promised) {
    const std::size_t capacity = buffer.channels[0].capacity();
    if (needed <= capacity) return;
    reserveFrames(buffer, std::min(std::max({needed, capacity * 2, kMinimumReserveFrames}), promised));
}

// Splits interleaved frames onto the end of the two channels: mono is duplicated, channels
// beyond the second are dropped.
void appendPlanar(StereoBuffer& buffer, const float* interleaved, std::size_t frames, std::size_t channels) {
    std::vector<float>& left = buffer.channels[0];
    std::vector<float>& right = buffer.channels[1];
    const std::size_t start = left.size();
    left.resize(start + frames);
    right.resize(start + frames);
    const std::size_t rightOffset = channels > 1 ? 1 : 0;
    for (std::size_t i = 0; i < frames; ++i) {
        left[start + i] = sanitise(interleaved[i * channels]);
        right[start + i] = sanitise(interleaved[i * channels + rightOffset]);
    }
}

// ---- Writing ----

constexpr std::size_t kWavHeaderBytes = 44;
constexpr std::size_t kBytesPerFrame = 8;  // two 32-bit floats
constexpr std::size_t kWriteRunFrames = 4096;
// The RIFF size (36 + data bytes) must fit in 32 bits.
constexpr std::uint64_t kMaxWriteFrames = (std::uint64_t{0xFFFFFFFFu} - 36u) / kBytesPerFrame;
// The byte rate (8 × rate) must fit in 32 bits as well.
constexpr double kMaxWriteRate = static_cast<double>(0xFFFFFFFFu / kBytesPerFrame);

using WavHeader = std::array<unsigned char, kWavHeaderBytes>;

void storeLe16(unsigned char* at, std::uint16_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void storeLe32(unsigned char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void storeText(unsigned char* at, const char (&text)[5]) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(text[i]);
}

WavHeader wavHeader(std::uint32_t rate, std::uint64_t frames) {
    const auto dataBytes = static_cast<std::uint32_t>(frames * kBytesPerFrame);
    WavHeader h{};
    storeText(&h[0], "RIFF");
    storeLe32(&h[4], 36u + dataBytes);
    storeText(&h[8], "WAVE");
    storeText(&h[12], "fmt ");
    storeLe32(&h[16], 16);
    storeLe16(&h[20], 3);  // IEEE float
    storeLe16(&h[22], 2);
    storeLe32(&h[24], rate);
    storeLe32(&h[28], rate * static_cast<std::uint32_t>(kBytesPerFrame));
    storeLe16(&h[32], static_cast<std::uint16_t>(kBytesPerFrame));
    storeLe16(&h[34], 32);
    storeText(&h[36], "data");
    storeLe32(&h[40], dataBytes);
    return h;
}

// The rate rounded halves away from zero. A rate the header cannot hold is refused rather than
// written as a wrapped number.
std::uint32_t headerRate(double sampleRate) {
    if (!std::isfinite(sampleRate) || sampleRate < 0.5 || sampleRate >= kMaxWriteRate + 0.5) {
        throw std::runtime_error("Cannot write audio with an invalid sample rate.");
    }
    return static_cast<std::uint32_t>(std::lround(sampleRate));
}

}  // namespace

StereoBuffer readAudio(const std::string& utf8Path) {
    const std::filesystem::path path = fileSystemPath(utf8Path);
    const Decoder decoder = decoderForPath(path);

    const audiofile::InputFile file(path);
    if (!file.usable()) throw std::runtime_error(decodeFailureMessage(decoder));
    const std::unique_ptr<audiofile::FrameDecoder> stream = openDecoder(decoder, file);
    if (!stream) throw std::runtime_error(decodeFailureMessage(decoder));
    const audiofile::StreamFormat format = stream->format();
    if (!withinLimits(format)) throw std::runtime_error(kLimitsMessage);

    const auto channels = static_cast<std::size_t>(format.channels);
    const auto promised =
        static_cast<std::size_t>(format.readToEnd ? longestFrames(format.sampleRate) : format.frames);
    StereoBuffer buffer;
    buffer.sampleRate = static_cast<double>(format.sampleRate);
    reserveFrames(buffer, initialReserveFrames(file.size(), promised));
    std::vector<float> chunk(kReadChunkFrames * channels);
    std::size_t delivered = 0;
    while (delivered < promised) {
        const std::size_t wanted = std::min(kReadChunkFrames, promised - delivered);
        const std::size_t frames = stream->read(chunk.data(), wanted);
        if (frames == 0) break;  // a short file ends early without an error
        growFor(buffer, delivered + frames, promised);
        appendPlanar(buffer, chunk.data(), frames, channels);
        delivered += frames;
    }
    if (format.readToEnd) {
        const bool beyondLimit = delivered == promised && stream->read(chunk.data(), 1) > 0;
        if (delivered == 0 || beyondLimit) throw std::runtime_error(kLimitsMessage);
    }
    return buffer;
}

void writeAudio(const StereoBuffer& buffer, const std::string& utf8Path) {
    const std::size_t frames = buffer.frames();
    if (frames == 0) throw std::runtime_error("Cannot write empty audio.");
    if (frames > kMaxWriteFrames) throw std::runtime_error("The audio is too long to write as a WAV file.");
    const std::uint32_t rate = headerRate(buffer.sampleRate);

    // The file only takes the target's name once it is complete, so its header can count every
    // frame from the start and the bytes go out in one sequential pass, into a pipe as well.
    ReplacingFile out(fileSystemPath(utf8Path));
    if (!out.isOpen()) throw std::runtime_error("Could not create audio output file.");
    const WavHeader header = wavHeader(rate, frames);
    if (!out.write(header.data(), header.size())) throw std::runtime_error("Could not create audio output file.");

    std::array<unsigned char, kWriteRunFrames * kBytesPerFrame> run;
    const float* left = buffer.channels[0].data();
    const float* right = buffer.channels[1].data();
    for (std::size_t first = 0; first < frames; first += kWriteRunFrames) {
        const std::size_t count = std::min(kWriteRunFrames, frames - first);
        for (std::size_t i = 0; i < count; ++i) {
            storeLe32(&run[i * kBytesPerFrame], std::bit_cast<std::uint32_t>(left[first + i]));
            storeLe32(&run[i * kBytesPerFrame + 4], std::bit_cast<std::uint32_t>(right[first + i]));
        }
        if (!out.write(run.data(), count * kBytesPerFrame)) {
            throw std::runtime_error("Audio output could not be fully written.");
        }
    }
    if (!out.commit()) throw std::runtime_error("Audio output could not be fully written.");
}

}  // namespace qrv
