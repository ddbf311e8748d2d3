// Internal pieces of audio file reading, shared by the files that implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace qrv::audiofile {

// A file opened for reading without ever waiting: a FIFO or device opens at once and is then
// refused for not being a regular file.
class InputFile {
public:
    explicit InputFile(const std::filesystem::path& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // True for a regular file that could be opened.
    bool usable() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    std::uint64_t size() const { return size_; }

    // Reads exactly `size` bytes from `offset`; false when the file holds fewer.
    bool readAt(std::uint64_t offset, unsigned char* out, std::size_t size) const;

    // True when the file holds `text` at `offset`.
    bool holdsAt(std::uint64_t offset, const char* text, std::size_t size) const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Where the content begins after any ID3v2 tags in front (0 without one). Files of every
// format sometimes carry them.
std::uint64_t contentStart(const InputFile& file);

// True when the file starts as a RIFF, RIFX, RF64 or Sony Wave64 file does.
bool looksLikeWav(const InputFile& file);

// Walks the chunk headers of a RIFF, RIFX or RF64 file, and the items of its LIST chunks, with
// fixed buffers and a bounded number of steps. False when a chunk other than the sample data
// claims more bytes than the file (or its list) holds, or when there are implausibly many, since
// the decoder's own header parser can spin for minutes on such sizes; false also for MPEG-coded
// samples, which the decoder would hand to an MPEG decoder that prints on standard error. A
// file of any other container passes.
bool wavHeadersSafe(const InputFile& file);

// What an opened decoder reports before any sample is read.
struct StreamFormat {
    std::int64_t channels = 0;
    std::int64_t sampleRate = 0;
    std::int64_t frames = 0;  // what the header promises; 0 or less when it says nothing
    // No length given, but the stream can be read to its end to learn it (a streamed FLAC encode).
    bool readToEnd = false;
};

// One opened decoder, reading interleaved float frames.
class FrameDecoder {
public:
    virtual ~FrameDecoder() = default;
    virtual StreamFormat format() const = 0;
    // Reads up to `frames` frames into `interleaved`; fewer, or 0, at the end of the stream or on
    // damaged data.
    virtual std::size_t read(float* interleaved, std::size_t frames) = 0;
};

// An MP3 decoder on the opened file, or nothing when the content is not an MPEG audio stream.
// The library is kept quiet: damaged files print nothing.
std::unique_ptr<FrameDecoder> openMp3(const InputFile& file);

}  // namespace qrv::audiofile
