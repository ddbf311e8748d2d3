// Reading WAV, MP3 and FLAC files into stereo buffers, and writing stereo float WAV files.
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/AudioIO.h"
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
constexpr sf_count_t kReadChunkFrames = 4096;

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
        case Decoder::Mp3: return container == SF_FORMAT_MPEG;
        case Decoder::Flac: return container == SF_FORMAT_FLAC;
    }
    return false;
}

bool withinLimits(const SF_INFO& info) {
    const auto channels = static_cast<std::uint32_t>(info.channels);
    const auto rate = static_cast<std::uint32_t>(info.samplerate);
    if (channels - 1u > 7u) return false;
    if (rate - 8000u > 184000u) return false;
    if (info.frames <= 0) return false;  // also an MP3 stream of unknown length
    return static_cast<std::uint64_t>(info.frames) <= std::uint64_t{rate} * 720u;
}

float sanitise(float x) {
    if (!std::isfinite(x)) return 0.0f;
    return std::clamp(x, -4.0f, 4.0f);
}

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

// What the header promises, but never more than the file's size can plausibly hold.
std::size_t initialReserveFrames(const std::filesystem::path& path, std::size_t promised) {
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    if (error) return std::min(promised, kMinimumReserveFrames);
    if (bytes > promised / kPlausibleFramesPerFileByte) return promised;
    const auto plausible = static_cast<std::size_t>(bytes * kPlausibleFramesPerFileByte);
    return std::min(promised, std::max(plausible, kMinimumReserveFrames));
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

// A file opened for writing, closed on every path; errors are reported as results.
class OutputFile {
public:
    explicit OutputFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {}
    ~OutputFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    // Appends at the current end; returns how many bytes reached the file.
    std::size_t append(const unsigned char* data, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

    bool writeAt(const unsigned char* data, std::size_t size, off_t offset) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd_, data + done, size - done, offset + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    bool truncate(off_t size) { return ::ftruncate(fd_, size) == 0; }

    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

}  // namespace

StereoBuffer readAudio(const std::string& utf8Path) {
    const std::filesystem::path path = fileSystemPath(utf8Path);
    const Decoder decoder = decoderForPath(path);

    SF_INFO info{};
    SndfileHandle file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file || !containerMatches(decoder, info.format)) throw std::runtime_error(decodeFailureMessage(decoder));
    if (!withinLimits(info)) throw std::runtime_error(kLimitsMessage);

    // Integer samples scale to ±1; float samples pass unclipped, to be limited by sanitise.
    sf_command(file.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_FALSE);

    const auto channels = static_cast<std::size_t>(info.channels);
    const auto promised = static_cast<std::size_t>(info.frames);
    StereoBuffer buffer;
    buffer.sampleRate = static_cast<double>(info.samplerate);
    reserveFrames(buffer, initialReserveFrames(path, promised));
    std::vector<float> chunk(static_cast<std::size_t>(kReadChunkFrames) * channels);
    std::size_t delivered = 0;
    while (delivered < promised) {
        const auto wanted = static_cast<sf_count_t>(std::min<std::size_t>(kReadChunkFrames, promised - delivered));
        const sf_count_t got = sf_readf_float(file.get(), chunk.data(), wanted);
        if (got <= 0) break;  // a short file ends early without an error
        const auto frames = static_cast<std::size_t>(std::min(got, wanted));
        growFor(buffer, delivered + frames, promised);
        appendPlanar(buffer, chunk.data(), frames, channels);
        delivered += frames;
    }
    return buffer;
}

void writeAudio(const StereoBuffer& buffer, const std::string& utf8Path) {
    const std::size_t frames = buffer.frames();
    if (frames == 0) throw std::runtime_error("Cannot write empty audio.");
    if (frames > kMaxWriteFrames) throw std::runtime_error("The audio is too long to write as a WAV file.");
    const std::uint32_t rate = headerRate(buffer.sampleRate);
    const std::filesystem::path path = fileSystemPath(utf8Path);

    OutputFile out(path);
    if (!out.isOpen()) throw std::runtime_error("Could not create audio output file.");
    const WavHeader initial = wavHeader(rate, 0);
    if (out.append(initial.data(), initial.size()) != initial.size()) {
        out.close();
        throw std::runtime_error("Could not create audio output file.");
    }

    // After every run the header counts exactly the whole frames on disk, so an interrupted
    // file is still a valid WAV file.
    std::array<unsigned char, kWriteRunFrames * kBytesPerFrame> run;
    const float* left = buffer.channels[0].data();
    const float* right = buffer.channels[1].data();
    std::uint64_t written = 0;
    for (std::size_t first = 0; first < frames; first += kWriteRunFrames) {
        const std::size_t count = std::min(kWriteRunFrames, frames - first);
        for (std::size_t i = 0; i < count; ++i) {
            storeLe32(&run[i * kBytesPerFrame], std::bit_cast<std::uint32_t>(left[first + i]));
            storeLe32(&run[i * kBytesPerFrame + 4], std::bit_cast<std::uint32_t>(right[first + i]));
        }
        const std::size_t bytes = out.append(run.data(), count * kBytesPerFrame);
        written += bytes / kBytesPerFrame;
        const bool complete = bytes == count * kBytesPerFrame;
        if (!complete && bytes % kBytesPerFrame != 0) {
            out.truncate(static_cast<off_t>(kWavHeaderBytes + written * kBytesPerFrame));  // drop a torn frame
        }
        const WavHeader header = wavHeader(rate, written);
        const bool counted = out.writeAt(header.data(), header.size(), 0);
        if (!complete || !counted) {
            out.close();
            throw std::runtime_error("Audio output could not be fully written.");
        }
    }
    if (!out.close()) throw std::runtime_error("Audio output could not be fully written.");
}

}  // namespace qrv
