// Reading WAV, MP3 and FLAC files and writing float WAV files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sndfile.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <io.h>
#else
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/AudioIO.h"
#include "shared/Paths.h"
#include "tests/support/TestFiles.h"

// Records the largest single allocation while a test asks for it, to show that reading never
// sizes a block from what a file's header merely claims. Kept out of line so the compiler does
// not mistake the malloc/free pair for a mismatch with new-expressions.
namespace {
// Read by the replaced operator new below. The tests set it to true just before a readAudio call
// and back to false right after, so encoding and saving the input files is not counted.
std::atomic<bool> gTrackAllocations{false};
// Holds the size of the biggest single request, not a running total, so many small blocks never
// add up to a failure. A test sets it to 0 before it starts tracking.
std::atomic<std::size_t> gLargestAllocation{0};
}  // namespace

// Replaces the global allocator for the whole test program, so the reader's vectors pass through
// here as well. Blocks a C library takes with malloc directly are not seen.
__attribute__((noinline)) void* operator new(std::size_t size) {
    if (gTrackAllocations.load(std::memory_order_relaxed)) {
        std::size_t largest = gLargestAllocation.load(std::memory_order_relaxed);
        // A failed exchange reloads `largest`, so the loop ends once this size is stored or
        // another thread has stored one at least as big. With 300 stored and a request of 500, it
        // ends at once if another thread put in 700 meanwhile.
        while (size > largest && !gLargestAllocation.compare_exchange_weak(largest, size)) {
        }
    }
    // malloc(0) may return null, which would look like a failed allocation here, while operator
    // new must give a non-null pointer even for size 0. Hence the request for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Both forms of delete must end in free to match the malloc above. The compiler may call the sized
// form, so replacing one without the other would leave a pair that does not belong together.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace qrv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// These messages are compared as whole strings, so a change of wording in the reader or writer has
// to be made here too. This one is about the name alone: it is expected even for content that
// would decode.
constexpr const char* kUnsupported = "Native import supports WAV, MP3 and FLAC. Convert other formats to WAV first.";
// Expected when a file decodes but has no frames, too many frames, or a channel count or rate
// outside the range.
constexpr const char* kLimits =
    "Use a non-empty audio file up to 12 minutes, with 1-8 channels and a standard sample rate.";
constexpr const char* kBadWav = "Could not decode this WAV file.";
constexpr const char* kBadMp3 = "Could not decode this MP3 file.";
constexpr const char* kBadFlac = "Could not decode this FLAC file.";
// Expected when the target cannot be opened, and also when the device has no room for the header.
// Failures later in the write give the next message.
constexpr const char* kCannotCreate = "Could not create audio output file.";
constexpr const char* kNotFullyWritten = "Audio output could not be fully written.";

// Keeps the low 16 bits of `v` and drops the rest. The vector must already reach past `at + 1`,
// since nothing here grows it.
void putLe16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}
// Lowest byte first: 48000 is 0xBB80 and is stored as 80 BB 00 00.
void putLe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
// Walks from the highest byte down, so each shift makes room for the next lower one. The bytes 80
// BB 00 00 give 48000 again.
std::uint32_t le32(const Bytes& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}
// Copies the bit pattern instead of converting the number, so NaN, infinities and denormals come
// back as stored. The bits 0x3F000000 give 0.5.
float floatAt(const Bytes& b, std::size_t at) {
    const std::uint32_t bits = le32(b, at);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// A plain WAV header whose data chunk declares `declaredBytes`, followed by `data`.
Bytes wavFile(int formatTag, int channels, std::uint32_t rate, int bits, std::uint32_t declaredBytes,
              const Bytes& data) {
    // The header takes 44 bytes: 12 for RIFF and WAVE, 24 for the fmt chunk and 8 for the data
    // chunk's name and size. The vector is sized by the data present, whatever the header
    // declares.
    Bytes b(44 + data.size());
    std::memcpy(&b[0], "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36. It follows the declared
    // size, so a file cut short claims too much in both size fields alike.
    putLe32(b, 4, 36 + declaredBytes);
    std::memcpy(&b[8], "WAVEfmt ", 8);
    putLe32(b, 16, 16);
    putLe16(b, 20, static_cast<std::uint32_t>(formatTag));
    putLe16(b, 22, static_cast<std::uint32_t>(channels));
    putLe32(b, 24, rate);
    // Bytes per second, then bytes per frame: two channels of 16 bits at 44100 Hz give 176400 and
    // 4. With 0 bits, as the MPEG-coded case passes, both are 0.
    putLe32(b, 28, rate * static_cast<std::uint32_t>(channels * bits / 8));
    putLe16(b, 32, static_cast<std::uint32_t>(channels * bits / 8));
    putLe16(b, 34, static_cast<std::uint32_t>(bits));
    std::memcpy(&b[36], "data", 4);
    putLe32(b, 40, declaredBytes);
    // With no data the vector ends at byte 44, so even taking the address of b[44] would index
    // past its end.
    if (!data.empty()) std::memcpy(&b[44], data.data(), data.size());
    return b;
}

// Unsigned 8-bit PCM: byte 128 is silence, 192 is +0.5.
Bytes pcm8Wav(int channels, std::uint32_t rate, std::size_t frames) {
    // The parentheses matter: braces would make a two-byte vector out of the count and the value.
    // Every channel gets the same level, (192 - 128) / 128 = 0.5.
    const Bytes data(frames * static_cast<std::size_t>(channels), 192);
    return wavFile(1, channels, rate, 8, static_cast<std::uint32_t>(data.size()), data);
}

// Mono at 48000 Hz with format tag 3, IEEE float. The samples are copied as bits, so the test
// values that are not finite reach the file unaltered.
Bytes floatWav(const std::vector<float>& samples) {
    Bytes data(samples.size() * 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &samples[i], 4);
        putLe32(data, i * 4, bits);
    }
    return wavFile(3, 1, 48000, 32, static_cast<std::uint32_t>(data.size()), data);
}

// Takes the channels by value and moves them in, without checking rate or lengths. The writing
// tests rely on that to build buffers with unequal channels or rates that must be refused.
StereoBuffer stereo(double rate, std::vector<float> left, std::vector<float> right) {
    StereoBuffer b;
    b.sampleRate = rate;
    b.channels[0] = std::move(left);
    b.channels[1] = std::move(right);
    return b;
}

// GoogleTest builds a new fixture object for each test, so each works in a temporary folder of its
// own and may reuse names such as tone.mp3.
class AudioFilesTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Replaces a file of the same name. The stream is closed when the function returns, so the
    // bytes are on file before the caller passes the returned path to readAudio in the same
    // expression.
    std::string save(const std::string& name, const Bytes& bytes) const {
        std::ofstream out(dir_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path(name);
    }

    // A file that cannot be opened gives an empty vector and no error, so a comparison with
    // expected bytes fails instead of the load.
    Bytes load(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Encodes interleaved samples with libsndfile, which can write every format we read.
    std::string encode(const std::string& name, int format, int channels, int rate,
                       const std::vector<float>& interleaved) const {
        // libsndfile takes the format for writing from this struct, so the fields not set below
        // must start as zero.
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE* file = sf_open(path(name).c_str(), SFM_WRITE, &info);
        EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
        // EXPECT is used because ASSERT cannot return from a function that returns a value. This
        // check then keeps a null handle out of the calls below.
        if (file == nullptr) return path(name);
        // The count is in frames, not samples: 200 interleaved values in two channels are 100
        // frames. An empty vector writes a file with no audio.
        sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size()) / channels);
        // Closing completes the file, so it must come before anyone reads the path.
        sf_close(file);
        return path(name);
    }

    // `step` is the phase advance per frame in radians. A step of 0.05 at 44100 Hz is 0.05 * 44100
    // / (2 * pi), about 351 Hz.
    std::vector<float> sine(std::size_t frames, double step, float amplitude = 0.5f) const {
        std::vector<float> s(frames);
        for (std::size_t i = 0; i < frames; ++i) s[i] = amplitude * static_cast<float>(std::sin(step * i));
        return s;
    }

    // Sorted because a directory iterator gives names in no set order. Comparing the whole list
    // also shows that a failed write left no temporary file behind.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Must stay above `dir_`, whose initialiser calls it: members are initialised in the order of
    // their declaration.
    test::TempFolder temp_;
    fs::path dir_ = temp_.path();
};

// ---- Reading ----

TEST_F(AudioFilesTest, ExtensionChoosesTheDecoderInAnyCase) {
    // Each decoder gets real content of its own format, so a refusal below can come from the name
    // alone.
    const Bytes wav = pcm8Wav(1, 8000, 10);
    const std::vector<float> tone = sine(4410, 0.06);
    encode("tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 44100, tone);
    encode("tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 44100, tone);
    const Bytes flac = load("tone.flac");
    const Bytes mp3 = load("tone.mp3");

    struct Case { std::string name; const Bytes* content; };
    // "..wav" has the extension .wav after a name of one dot, while ".wav" in the refused list is
    // a name without an extension. std::filesystem::path splits names the same way.
    for (const Case& c : {Case{"Song.WAV", &wav}, Case{"song.Wave", &wav}, Case{"song.MP3", &mp3},
                          Case{"song.Flac", &flac}, Case{"..wav", &wav}}) {
        EXPECT_NO_THROW(readAudio(save(c.name, *c.content))) << c.name;
    }
    // The content is a valid WAV file each time, which shows that a wrong name is not rescued by
    // looking at the data. A trailing space counts as part of the extension.
    for (const std::string name : {"song.ogg", "song", ".wav", "song.wav.bak", "song.wav "}) {
        EXPECT_EQ(test::errorMessage([&] { readAudio(save(name, wav)); }), kUnsupported) << name;
    }
    // The file does not exist, yet the answer is about the format: the name is judged before the
    // file matters. An absent .mp3 gives the decoder's message instead.
    EXPECT_EQ(test::errorMessage([&] { readAudio(path("absent.aiff")); }), kUnsupported);
}

TEST_F(AudioFilesTest, ContentThatIsNotWhatTheNameSaysIsRefused) {
    encode("tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 44100, sine(4410, 0.06));
    encode("tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 44100, sine(4410, 0.06));
    const Bytes mp3 = load("tone.mp3");
    const Bytes flac = load("tone.flac");
    const Bytes wav = pcm8Wav(1, 8000, 10);
    Bytes noise(3000);
    // A repeatable pattern that starts 0, 138, 25, so it carries neither the RIFF nor the fLaC
    // mark. It repeats after 251 bytes and holds no value above 250.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<unsigned char>(i * 7919 % 251);

    struct Case { std::string name; const Bytes* content; const char* message; };
    // Apart from the noise, the contents are valid audio of another format. The extension fixes
    // the decoder and its message, and there is no fallback to the decoder that would fit.
    for (const Case& c : {Case{"mp3-data.wav", &mp3, kBadWav}, Case{"flac-data.wav", &flac, kBadWav},
                          Case{"wav-data.mp3", &wav, kBadMp3}, Case{"wav-data.flac", &wav, kBadFlac},
                          Case{"noise.wav", &noise, kBadWav}, Case{"noise.flac", &noise, kBadFlac}}) {
        EXPECT_EQ(test::errorMessage([&] { readAudio(save(c.name, *c.content)); }), c.message) << c.name;
    }
    EXPECT_EQ(test::errorMessage([&] { readAudio(path("absent.mp3")); }), kBadMp3);
    // A path that ends in a slash has no file name and so no extension. The folder named
    // folder.wav passes that check and fails in the decoder instead.
    EXPECT_EQ(test::errorMessage([&] { readAudio(dir_.string() + "/"); }), kUnsupported);
    fs::create_directory(dir_ / "folder.wav");
    EXPECT_EQ(test::errorMessage([&] { readAudio(path("folder.wav")); }), kBadWav);
}

// Finite samples beyond 4 in either direction are cut to 4 or -4, samples that are not finite
// become 0, and the rest pass as they are. So 1.5 stays 1.5, although it is above full scale.
TEST_F(AudioFilesTest, FloatSamplesAreLimitedNotClippedOrScaled) {
    const float inf = std::numeric_limits<float>::infinity();
    const Bytes file = floatWav({10.0f, -7.5f, inf, std::nanf(""), -inf, 1.5f, -0.25f});
    const StereoBuffer b = readAudio(save("float.wav", file));
    const std::vector<float> expected = {4.0f, -4.0f, 0.0f, 0.0f, 0.0f, 1.5f, -0.25f};
    EXPECT_EQ(b.sampleRate, 48000.0);
    EXPECT_EQ(b.channels[0], expected);
    EXPECT_EQ(b.channels[1], expected);
}

TEST_F(AudioFilesTest, IntegerSamplesScaleToUnitRange) {
    Bytes data(8);
    // 16-bit samples are divided by 32768: 0x8000 gives exactly -1, 0x4000 (16384) gives 0.5, and
    // 0x7FFF stays just under 1.
    const std::uint16_t values[] = {0x7FFF, 0x8000, 0x4000, 0};
    for (std::size_t i = 0; i < 4; ++i) putLe16(data, i * 2, values[i]);
    const StereoBuffer b = readAudio(save("s16.wav", wavFile(1, 1, 44100, 16, 8, data)));
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(b.channels[0], (std::vector<float>{32767.0f / 32768.0f, -1.0f, 0.5f, 0.0f}));
    EXPECT_EQ(readAudio(save("u8.wav", pcm8Wav(1, 8000, 3))).channels[0], std::vector<float>(3, 0.5f));
}

TEST_F(AudioFilesTest, LimitsOnChannelsRateAndLength) {
    struct Case { int channels; std::uint32_t rate; std::size_t frames; bool accepted; };
    // The rows sit on both sides of each limit: 8000 and 192000 Hz, 8 channels, 1 frame or more,
    // and 12 minutes. At 8000 Hz the longest length is 720 * 8000 = 5760000 frames, and one more
    // is refused. The low rate and 8-bit mono keep that file under 6 MB.
    for (const Case& c : {Case{1, 7999, 10, false}, Case{1, 8000, 10, true}, Case{2, 192000, 10, true},
                          Case{1, 192001, 10, false}, Case{8, 44100, 10, true}, Case{9, 44100, 10, false},
                          Case{1, 8000, 0, false}, Case{1, 8000, 720 * 8000, true},
                          Case{1, 8000, 720 * 8000 + 1, false}}) {
        const std::string file = save("limits.wav", pcm8Wav(c.channels, c.rate, c.frames));
        const std::string what = std::to_string(c.channels) + " ch, " + std::to_string(c.rate) + " Hz, " +
                                 std::to_string(c.frames) + " frames";
        if (c.accepted) {
            StereoBuffer b;
            // ASSERT rather than EXPECT, because after a failed read the buffer would be empty and
            // back() below would have no element to return.
            ASSERT_NO_THROW(b = readAudio(file)) << what;
            EXPECT_EQ(b.sampleRate, c.rate) << what;
            EXPECT_EQ(b.channels[0].size(), c.frames) << what;
            EXPECT_EQ(b.channels[1].size(), c.frames) << what;
            // The last sample must carry the file's level. A reader that sized the buffer rightly
            // but left its tail at zero would pass the size checks and fail here.
            EXPECT_EQ(b.channels[1].back(), 0.5f) << what;
        } else {
            EXPECT_EQ(test::errorMessage([&] { readAudio(file); }), kLimits) << what;
        }
    }
}

TEST_F(AudioFilesTest, MonoIsDuplicatedAndChannelsBeyondTheSecondAreDropped) {
    // The files hold 32-bit floats within the limit of 4, so the samples can be compared for exact
    // equality.
    const std::vector<float> mono = sine(1000, 0.1);
    const StereoBuffer m = readAudio(encode("mono.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 22050, mono));
    EXPECT_EQ(m.sampleRate, 22050.0);
    EXPECT_EQ(m.channels[0], mono);
    EXPECT_EQ(m.channels[1], mono);

    const std::size_t frames = 5000;  // more than one read chunk
    std::vector<float> six(frames * 6);
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t c = 0; c < 6; ++c) {
            // Channels lie 0.1 apart and drift by less than 0.05 over the 5000 frames, so no value
            // occurs in two channels or two frames. A swapped channel, or a frame lost or repeated
            // between read chunks, shows up at once.
            six[i * 6 + c] = static_cast<float>(c + 1) * 0.1f + static_cast<float>(i) * 1e-5f;
        }
    }
    const StereoBuffer s = readAudio(encode("six.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 6, 48000, six));
    // The sizes are asserted first, since the loop below indexes both channels by the expected
    // count.
    ASSERT_EQ(s.channels[0].size(), frames);
    ASSERT_EQ(s.channels[1].size(), frames);
    for (std::size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(s.channels[0][i], six[i * 6]) << i;
        ASSERT_EQ(s.channels[1][i], six[i * 6 + 1]) << i;
    }
}

TEST_F(AudioFilesTest, ShortDataGivesTheFramesPresent) {
    struct Case { int channels, bits; std::uint32_t declaredBytes; std::size_t presentBytes, frames; };
    // The expected count is the present bytes divided by the frame size, rounded down. Stereo
    // 16-bit has 4 bytes a frame, so 101 bytes give 25 and one byte is dropped; 8 floats take 32
    // bytes, so 100 bytes give 3.
    for (const Case& c : {Case{1, 8, 1000, 100, 100}, Case{1, 8, 0x7FFFFFF0u, 100, 100},
                          Case{2, 16, 1000, 101, 25}, Case{8, 32, 0x7FFFFFF0u, 100, 3}}) {
        const Bytes data(c.presentBytes, 0);
        // 32-bit cases are written as IEEE float (tag 3), the narrower ones as integer PCM (tag
        // 1).
        const int tag = c.bits == 32 ? 3 : 1;
        const Bytes file = wavFile(tag, c.channels, 44100, c.bits, c.declaredBytes, data);
        const StereoBuffer b = readAudio(save("short.wav", file));
        EXPECT_EQ(b.channels[0].size(), c.frames) << c.channels << " ch, " << c.presentBytes << " bytes";
        EXPECT_EQ(b.channels[1].size(), c.frames) << c.channels << " ch, " << c.presentBytes << " bytes";
    }
}

// The stream information block follows "fLaC" and its 4-byte block header; its total sample
// count is the 36 bits from byte 13 (low nibble) to byte 17. 0 means the encoder did not know.
void setFlacTotalSamples(Bytes& flac, std::uint64_t total) {
    // The last byte written below is index 8 + 17 = 25. A failed ASSERT leaves this helper, not
    // the test that called it.
    ASSERT_GT(flac.size(), 26u);
    unsigned char* info = &flac[8];
    // The high nibble belongs to the bits per sample and must survive. A total of 138240000 is
    // 0x083D6000, so the low nibble becomes 0 and the four bytes after it 08 3D 60 00.
    info[13] = static_cast<unsigned char>((info[13] & 0xF0) | ((total >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) info[14 + i] = static_cast<unsigned char>(total >> (8 * (3 - i)));
}

// Where the audio frames begin: after the metadata block flagged as the last.
std::size_t flacMetadataEnd(const Bytes& flac) {
    // Starts behind the "fLaC" mark, at the first block header.
    std::size_t at = 4;
    while (at + 4 <= flac.size()) {
        const bool last = (flac[at] & 0x80) != 0;
        // The length is 24 bits, highest byte first, and leaves out the block's own 4 header
        // bytes. A stream information block of 34 bytes thus moves the position from 4 to 42.
        at += 4 + ((std::size_t{flac[at + 1]} << 16) | (std::size_t{flac[at + 2]} << 8) | flac[at + 3]);
        if (last) break;
    }
    return at;
}

TEST_F(AudioFilesTest, HeaderClaimingHoursOfAudioIsNotAllocatedUpFront) {
    // 100 frames of 8 channels: the file is tiny, whatever its header says later.
    std::vector<float> eight(100 * 8, 0.25f);
    encode("claim.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8, 192000, eight);
    Bytes flac = load("claim.flac");
    // 720 seconds at 192000 Hz is the longest length that is allowed, so the claim itself is no
    // ground for refusal. Reserving for it would take 138240000 floats, about 553 MB, for each of
    // the two channels kept.
    setFlacTotalSamples(flac, 720ull * 192000);
    const std::string file = save("claim.flac", flac);

    gLargestAllocation = 0;
    gTrackAllocations = true;
    // Declared outside the lambda so that the audio outlives the tracked call and can be checked
    // after tracking ends.
    StereoBuffer b;
    const std::string error = test::errorMessage([&] { b = readAudio(file); });
    gTrackAllocations = false;
    // errorMessage gives this text when the call threw nothing. The claim being far too high is no
    // error: the frames present are returned, as with a WAV file that is cut short.
    EXPECT_EQ(error, "(no error)");
    EXPECT_EQ(b.channels[0].size(), 100u);
    EXPECT_EQ(b.channels[1].size(), 100u);
    // The bound is 8 MiB: ample for read chunks and for 100 frames, but far below what the claimed
    // length would need.
    EXPECT_LT(gLargestAllocation.load(), std::size_t{8} << 20);
}

TEST_F(AudioFilesTest, FlacOfUnknownLengthIsReadToItsEndWithinTheLimits) {
    // The same length limits as for WAV. With the total set to 0 the reader cannot judge them from
    // the header, so the case with one frame too many has to be caught by counting what is
    // decoded.
    struct Case { int channels, rate; std::size_t frames; bool accepted; };
    for (const Case& c : {Case{2, 44100, 10000, true}, Case{1, 8000, 0, false}, Case{1, 8000, 720 * 8000, true},
                          Case{1, 8000, 720 * 8000 + 1, false}}) {
        const std::string what = std::to_string(c.channels) + " ch, " + std::to_string(c.frames) + " frames";
        // The first 20000 values are then overwritten with a sine, so the comparison with the
        // known file covers varying samples and not just a constant. The index runs over
        // interleaved values, so a stereo file gets 10000 varying frames.
        std::vector<float> samples(c.frames * static_cast<std::size_t>(c.channels), 0.25f);
        for (std::size_t i = 0; i < std::min<std::size_t>(samples.size(), 20000); ++i)
            samples[i] = 0.5f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
        // The same audio with its true sample count serves as the reference. It is read before
        // tracking starts, so its own allocations do not count.
        const StereoBuffer known =
            c.accepted ? readAudio(encode("known.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, c.channels, c.rate, samples))
                       : StereoBuffer{};
        // No frames at all: the stream's metadata of a one-frame file, without the frame.
        const bool empty = c.frames == 0;
        // One value per channel makes one frame. The cut at the end of the metadata below removes
        // that frame again and leaves a complete header with no audio.
        if (empty) samples.assign(static_cast<std::size_t>(c.channels), 0.25f);
        encode("streamed.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, c.channels, c.rate, samples);
        Bytes flac = load("streamed.flac");
        setFlacTotalSamples(flac, 0);
        if (empty) flac.resize(flacMetadataEnd(flac));
        const std::string file = save("streamed.flac", flac);
        if (c.accepted) {
            StereoBuffer b;
            // The bound checked below is twice the frames as floats, which leaves room for a
            // buffer that doubles as it fills, with a floor of 65536 floats. For 10000 frames the
            // floor applies, 262144 bytes; for 5760000 frames the limit is 46080000 bytes.
            gLargestAllocation = 0;
            gTrackAllocations = true;
            const std::string error = test::errorMessage([&] { b = readAudio(file); });
            gTrackAllocations = false;
            ASSERT_EQ(error, "(no error)") << what;
            EXPECT_EQ(b.sampleRate, c.rate) << what;
            EXPECT_EQ(b.channels[0].size(), c.frames) << what;
            EXPECT_TRUE(b.channels == known.channels) << what;
            // Room grows with what arrives; nothing is set aside for the longest length allowed.
            EXPECT_LE(gLargestAllocation.load(), std::max<std::size_t>(c.frames * 2, 65536) * sizeof(float)) << what;
        } else {
            EXPECT_EQ(test::errorMessage([&] { readAudio(file); }), kLimits) << what;
        }
    }
}

TEST_F(AudioFilesTest, FlacAndMp3RoundTrips) {
    const std::size_t frames = 22050;
    std::vector<float> interleaved(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        // Rounding to whole steps of 1/32768 makes each sample fit 16 bits exactly, so the FLAC
        // copy can be compared for equality. The two channels differ in pitch, level and sign, so
        // a swap would show.
        interleaved[i * 2] = static_cast<float>(std::lround(12000 * std::sin(0.05 * i))) / 32768.0f;
        interleaved[i * 2 + 1] = static_cast<float>(std::lround(-6000 * std::sin(0.03 * i))) / 32768.0f;
    }
    const StereoBuffer flac = readAudio(encode("rt.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, interleaved));
    EXPECT_EQ(flac.sampleRate, 44100.0);
    ASSERT_EQ(flac.frames(), frames);
    for (std::size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(flac.channels[0][i], interleaved[i * 2]) << i;
        ASSERT_EQ(flac.channels[1][i], interleaved[i * 2 + 1]) << i;
    }

    const StereoBuffer mp3 =
        readAudio(encode("rt.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 44100, interleaved));
    EXPECT_EQ(mp3.sampleRate, 44100.0);
    // The MP3 length may differ by up to 1152 frames, the size of one MPEG-1 Layer III frame, as
    // coding works in whole frames.
    ASSERT_NEAR(static_cast<double>(mp3.frames()), static_cast<double>(frames), 1152.0);
    // Lossy: compare the level of each channel away from the edges.
    for (int c = 0; c < 2; ++c) {
        double peak = 0;
        // The range stays within the buffer: the check above leaves at least 22050 - 1152 = 20898
        // frames. The expected peaks are about 0.37 and 0.18, far enough apart for the tolerance
        // of 0.03 to tell the channels from each other.
        for (std::size_t i = 2000; i < 20000; ++i) peak = std::max(peak, std::fabs(double(mp3.channels[c][i])));
        EXPECT_NEAR(peak, c == 0 ? 12000.0 / 32768 : 6000.0 / 32768, 0.03) << c;
    }
}

TEST_F(AudioFilesTest, PathMustBeValidUtf8) {
    // Joined as bytes: a path object would read the bytes in the system's code page on Windows.
    const std::string bad = pathToUtf8(dir_) + "/bad\xC3(.wav";
    // 0xC3 opens a two-byte sequence, but the "(" after it is no continuation byte. Reading and
    // writing refuse the path with the same message.
    EXPECT_EQ(test::errorMessage([&] { readAudio(bad); }), "The file path is not valid UTF-8 text.");
    EXPECT_EQ(test::errorMessage([&] { writeAudio(stereo(48000, {0.1f}, {0.1f}), bad); }),
              "The file path is not valid UTF-8 text.");
    // The refused write must not have created a file under some repaired form of the name.
    EXPECT_TRUE(fs::is_empty(dir_));
    // The bytes C3 A4 are a valid two-byte character, so this path has to work for writing and for
    // reading back.
    const std::string unicode = pathToUtf8(dir_) + "/sp\xC3\xA4t.wav";
    writeAudio(stereo(48000, {0.1f}, {0.2f}), unicode);
    EXPECT_EQ(readAudio(unicode).channels[1], std::vector<float>{0.2f});
}

// ---- Writing ----

TEST_F(AudioFilesTest, HeaderIsThePlain44ByteFloatHeader) {
    // One frame: left 0.5, right -0.25. The expected bytes pin down the order of channels and
    // bytes and the absence of any extra chunk.
    writeAudio(stereo(48000, {0.5f}, {-0.25f}), path("one.wav"));
    // The sizes are 36 + 8 = 44 and 8 for one frame of two floats. The rate 0xBB80 is 48000 and
    // the bytes per second 0x05DC00 are 384000. The samples end the file as 0x3F000000 (0.5) and
    // 0xBE800000 (-0.25).
    const Bytes expected = {'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                            16, 0, 0, 0, 3, 0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xDC, 0x05, 0x00,
                            8, 0, 32, 0, 'd', 'a', 't', 'a', 8, 0, 0, 0,
                            0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0xBE};
    EXPECT_EQ(load("one.wav"), expected);
}

TEST_F(AudioFilesTest, SizesAndRateFollowTheBuffer) {
    struct Case { double rate; std::size_t left, right; std::uint32_t writtenRate; };
    // The rate is rounded to the nearest whole number, with 22050.5 going up to 22051. Where the
    // channels differ in length the shorter one counts, so 4096 and 5000 give 4096 frames.
    for (const Case& c : {Case{44100.4, 10000, 10000, 44100}, Case{22050.5, 4096, 5000, 22051},
                          Case{8000, 4097, 4096, 8000}, Case{192000, 1, 3, 192000}}) {
        StereoBuffer b = stereo(c.rate, sine(c.left, 0.01), sine(c.right, 0.02));
        // The same name is used for each case, so from the second on an existing file is replaced.
        // A shorter result must not keep the tail of the longer one before it.
        writeAudio(b, path("sized.wav"));
        const Bytes f = load("sized.wav");
        const std::size_t frames = std::min(c.left, c.right);
        ASSERT_EQ(f.size(), 44 + 8 * frames) << c.rate;
        EXPECT_EQ(le32(f, 4), 36 + 8 * frames);
        EXPECT_EQ(le32(f, 24), c.writtenRate);
        EXPECT_EQ(le32(f, 28), 8 * c.writtenRate);
        EXPECT_EQ(le32(f, 40), 8 * frames);
        for (std::size_t i = 0; i < frames; ++i) {
            // Each frame takes 8 bytes, left then right, so frame 1 has its left sample at byte 52
            // and its right one at 56.
            ASSERT_EQ(floatAt(f, 44 + 8 * i), b.channels[0][i]) << i;
            ASSERT_EQ(floatAt(f, 48 + 8 * i), b.channels[1][i]) << i;
        }
    }
    // The last case has one frame, 44 + 8 bytes, although far longer files stood under this name
    // before.
    EXPECT_EQ(load("sized.wav").size(), 52u);
}

TEST_F(AudioFilesTest, SamplesAreWrittenUnchanged) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Limiting belongs to reading. The writer passes on values above full scale, NaN, infinity and
    // the denormal 1e-40 bit for bit.
    writeAudio(stereo(48000, {2.5f, nan, -inf}, {-9.0f, 1e-40f, 0.0f}), path("raw.wav"));
    const Bytes f = load("raw.wav");
    ASSERT_EQ(f.size(), 68u);
    EXPECT_EQ(floatAt(f, 44), 2.5f);
    EXPECT_EQ(floatAt(f, 48), -9.0f);
    // NaN compares unequal to itself, so it needs isnan instead of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(floatAt(f, 52)));
    EXPECT_EQ(floatAt(f, 56), 1e-40f);
    EXPECT_EQ(floatAt(f, 60), -inf);

    // What we write, we read back (limited to ±4, as every read is).
    const StereoBuffer back = readAudio(path("raw.wav"));
    EXPECT_EQ(back.sampleRate, 48000.0);
    // Reading applies the limit: -9 becomes -4, while NaN and minus infinity become 0. The
    // denormal survives both ways.
    EXPECT_EQ(back.channels[0], (std::vector<float>{2.5f, 0.0f, 0.0f}));
    EXPECT_EQ(back.channels[1], (std::vector<float>{-4.0f, 1e-40f, 0.0f}));
}

TEST_F(AudioFilesTest, RefusedBuffersLeaveAnExistingFileUntouched) {
    const Bytes keep = {'k', 'e', 'e', 'p'};
    const std::string target = save("keep.wav", keep);
    struct Case { StereoBuffer buffer; std::string message; };
    const double nan = std::nan("");
    // One empty channel is enough to make the buffer empty, as the shorter one counts. A rate must
    // be finite and fit the header once rounded: 0.4 rounds to 0, and 1e12 is more than 32 bits
    // can hold.
    for (const Case& c : {Case{stereo(48000, {}, {}), "Cannot write empty audio."},
                          Case{stereo(48000, {0.1f, 0.2f}, {}), "Cannot write empty audio."},
                          Case{stereo(nan, {0.1f}, {0.1f}), "Cannot write audio with an invalid sample rate."},
                          Case{stereo(HUGE_VAL, {0.1f}, {0.1f}), "Cannot write audio with an invalid sample rate."},
                          Case{stereo(-44100, {0.1f}, {0.1f}), "Cannot write audio with an invalid sample rate."},
                          Case{stereo(0.4, {0.1f}, {0.1f}), "Cannot write audio with an invalid sample rate."},
                          Case{stereo(1e12, {0.1f}, {0.1f}), "Cannot write audio with an invalid sample rate."}}) {
        EXPECT_EQ(test::errorMessage([&] { writeAudio(c.buffer, target); }), c.message) << c.buffer.sampleRate;
        // Checked after each refusal, so the buffer must be judged before the target is opened or
        // replaced.
        EXPECT_EQ(load("keep.wav"), keep);
    }
    // The empty buffer is refused before the path is even looked at.
    EXPECT_EQ(test::errorMessage([&] { writeAudio(stereo(48000, {}, {}), "\xFF.wav"); }), "Cannot write empty audio.");
}

TEST_F(AudioFilesTest, LongestNamesAreWrittenAndReplaced) {
    const StereoBuffer b = stereo(48000, {0.1f, 0.2f}, {0.3f, 0.4f});
    // A name at the length limit leaves no room for a suffix, so a temporary file named after its
    // target plus an ending could not be created for it.
    for (const std::string& name : test::longestFileNames(".wav")) {
        const std::string target = pathToUtf8(dir_) + "/" + name;
        for (int pass = 0; pass < 2; ++pass) {  // new, then replacing
            EXPECT_EQ(test::errorMessage([&] { writeAudio(b, target); }), "(no error)") << name;
            EXPECT_EQ(readAudio(target).channels, b.channels) << name;
        }
    }
    // One entry for each of the three names, after two writes to each.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);  // no temporaries
}

TEST_F(AudioFilesTest, UncreatableTargetIsReported) {
    const StereoBuffer b = stereo(48000, {0.1f}, {0.1f});
    // The writer does not create folders on the way to its target; the check at the end confirms
    // that none appeared.
    EXPECT_EQ(test::errorMessage([&] { writeAudio(b, path("no-such-folder/out.wav")); }), kCannotCreate);
    EXPECT_EQ(test::errorMessage([&] { writeAudio(b, dir_.string()); }), kCannotCreate);
    EXPECT_FALSE(fs::exists(dir_ / "no-such-folder"));
}

// ---- Damaged files ----

// An MS-ADPCM header and a fact chunk, then a LIST chunk of `listSize` bytes whose one item
// claims `itemSize` bytes: 179 bytes in all. A size that wraps the decoder's 32-bit count sends
// libsndfile's header parser back and forth for minutes.
Bytes adpcmWithList(std::uint32_t listSize, std::uint32_t itemSize) {
    // Bytes not set below stay 1, which includes the contents of the list item. There is no data
    // chunk.
    Bytes b(179, 1);
    std::memcpy(&b[0], "RIFF", 4);
    // 179 - 8, the true size, so the outer chunk is consistent and just the list and its item can
    // be wrong.
    putLe32(b, 4, 171);
    std::memcpy(&b[8], "WAVEfmt ", 8);
    // The fmt body of 50 bytes runs from byte 20 to 69: 18 fixed bytes and the 32 extra ones
    // declared at byte 36. The fact chunk therefore starts at 70.
    putLe32(b, 16, 50);
    const std::uint32_t format[] = {2, 1};  // MS-ADPCM, mono
    putLe16(b, 20, format[0]);
    putLe16(b, 22, format[1]);
    putLe32(b, 24, 8000);
    putLe32(b, 28, 4096);
    // A block of 256 bytes holds 500 samples in mono: 2 in its 7-byte header and two in each of
    // the other 249 bytes. At 8000 Hz that makes the 4096 bytes per second above.
    putLe16(b, 32, 256);
    putLe16(b, 34, 4);
    putLe16(b, 36, 32);
    putLe16(b, 38, 500);
    putLe16(b, 40, 7);
    const int coefficients[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
    for (int i = 0; i < 7; ++i) {
        // Going through uint16_t stores negative coefficients in two's complement: -256 becomes
        // 0xFF00, written as 00 FF. The seventh pair ends at byte 69.
        putLe16(b, 42 + 4 * i, static_cast<std::uint16_t>(coefficients[i][0]));
        putLe16(b, 44 + 4 * i, static_cast<std::uint16_t>(coefficients[i][1]));
    }
    std::memcpy(&b[70], "fact", 4);
    putLe32(b, 74, 4);
    putLe32(b, 78, 1000);
    std::memcpy(&b[82], "LIST", 4);
    // The list's body starts at byte 90, so a size of 40 ends it at byte 130, inside the file,
    // while 0xFFFFFFFF reaches far past it.
    putLe32(b, 86, listSize);
    std::memcpy(&b[90], "INFOabcd", 8);
    putLe32(b, 98, itemSize);
    return b;
}

TEST_F(AudioFilesTest, ChunkSizesPastTheEndOfTheFileAreRefusedPromptly) {
    struct Case { const char* what; Bytes content; };
    // In the third case the item's size plus its 8 header bytes is 0xFFFFFFF8 + 8, which is 0 in
    // 32 bits: a parser adding them that way would not move forward at all.
    const Case cases[] = {
        {"list past the end", adpcmWithList(0xFFFFFFFFu, 0xFFFFFFF4u)},
        {"item past the end", adpcmWithList(40, 0xFFFFFFF4u)},
        {"item wrapping to 0", adpcmWithList(40, 0xFFFFFFF8u)},
        // Found by the fuzzer: the decoder reads a list's type like any item name, with a size.
        {"list type read as an item",
         {'R', 'I', 'F', 'F', 0xB4, 0x81, 0x00, 0x07, 'W', 'A', 'V', 'E', 'I', 'N', 'F', 'O', 0x10, 0, 0, 0,
          0x00, 0x00, 0x00, 0x8B, 0, 0, 0, 0, 0xFF, 0x11, 0x3A, 0x5D, 0xEF, 0xFF, 0xFF, 0xFF, 0x86, 0x34}},
        // Found by the fuzzer: an item name that starts two bytes before its list's end and a size
        // read from past it.
        {"item starting at its list's end",
         {'R', 'I', 'F', 'F', 0xB4, 0x01, 0, 0, 'W', 'A', 'V', 'E', 'I', 'N', 'F', 'O', 0x10, 0, 0, 0,
          'I', 'N', 'F', 'O', 'e', 'x', 'i', 'f', 0x01, 0, 0, 0, 'W', 'A', 'V', 'E',
          'I', 'N', 'F', 'O', 0x10, 0, 0, 0, 'I', 'N', 'F', 'O', 0x01, 0x00, 0x01, 0x00, 0x01, 0, 0, 0,
          'W', 'A', 'V', 'E', 'I', 'N', 0xED, 0xFF, 0xFF, 0xFF, 'F', 'O', 0x18, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const std::string file = save("crafted.wav", c.content);
        // Runs under a time limit, because a parser that loops would otherwise hang the test
        // program instead of failing this case.
        EXPECT_EQ(test::errorMessageWithin(20, [&] { readAudio(file); }), kBadWav) << c.what;
    }
    Bytes big = pcm8Wav(1, 8000, 10);
    // Drops the ten samples and keeps the header. The list is then inserted at byte 36, between
    // the fmt and data chunks.
    big.resize(44);
    const Bytes list = {'L', 'I', 'S', 'T', 0xF0, 0xFF, 0xFF, 0x7F, 'I', 'N', 'F', 'O'};
    big.insert(big.begin() + 36, list.begin(), list.end());
    // A list that claims 0x7FFFFFF0 bytes is refused, while a data chunk with that same claim is
    // accepted and gives the frames present. The leniency applies to audio data, not to other
    // chunks.
    EXPECT_EQ(test::errorMessage([&] { readAudio(save("big-list.wav", big)); }), kBadWav);
}

TEST_F(AudioFilesTest, WellFormedChunksAroundTheDataStillRead) {
    const std::vector<float> tone = sine(3000, 0.02);
    // Metadata strings make libsndfile add a LIST chunk.
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* tagged = sf_open(path("tagged.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(tagged, nullptr);
    sf_set_string(tagged, SF_STR_TITLE, "A title of odd length");
    sf_set_string(tagged, SF_STR_ARTIST, "Someone");
    sf_writef_float(tagged, tone.data(), static_cast<sf_count_t>(tone.size()));
    sf_close(tagged);
    // Makes sure that libsndfile wrote the tagged file before it is used as a test case.
    ASSERT_NE(load("tagged.wav").size(), 0u);

    // Odd-sized chunks before and after the data, each with its pad byte.
    Bytes padded = pcm8Wav(1, 8000, 5);
    // A chunk with 3 bytes of content. The fourth byte is padding to an even length and is not
    // counted in the size, so the whole takes 12 bytes.
    const Bytes odd = {'j', 'u', 'n', 'k', 3, 0, 0, 0, 1, 2, 3, 0};
    // The end goes first, so that the insertion at byte 36 can still use the offset of the
    // original header.
    padded.insert(padded.end(), odd.begin(), odd.end());
    padded.insert(padded.begin() + 36, odd.begin(), odd.end());
    // The 12 bytes inserted in front moved the data chunk's size field from byte 40 to 52. The 5
    // leaves out the pad byte added next, so a reader that took padding for audio would return 6
    // frames.
    putLe32(padded, 40 + 12, 5);
    padded.insert(padded.begin() + 44 + 12 + 5, 0);  // the data chunk's own pad byte
    // The file is now 74 bytes long, so the RIFF size is 66. It has to be computed after all the
    // insertions.
    putLe32(padded, 4, static_cast<std::uint32_t>(padded.size() - 8));

    struct Case { std::string file; std::size_t frames; };
    for (const Case& c : {Case{path("tagged.wav"), tone.size()},
                          Case{encode("big.wav", SF_FORMAT_RF64 | SF_FORMAT_FLOAT, 1, 44100, tone), tone.size()},
                          Case{encode("x.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 1, 44100, tone), tone.size()},
                          Case{save("padded.wav", padded), 5}}) {
        StereoBuffer b;
        EXPECT_EQ(test::errorMessage([&] { b = readAudio(c.file); }), "(no error)") << c.file;
        EXPECT_EQ(b.frames(), c.frames) << c.file;
    }
}

// Everything written to standard error while it lives, from this process and the libraries.
class StderrCapture {
public:
    // Works on file descriptor 2 rather than on a C++ stream, so text from C libraries is caught
    // too. The initialiser duplicates the old target before the body redirects it; otherwise there
    // would be nothing to go back to.
    explicit StderrCapture(const fs::path& file)
        : file_(file), saved_(::dup(2)) {
        const int fd = ::open(file.string().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Text still buffered from before must go to the old target, not into the capture.
        std::fflush(stderr);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Puts standard error back even when a test returns early and text() was not called.
    ~StderrCapture() { restore(); }

    // Ends the capture before reading, so that buffered text is in the file. Later output goes to
    // the real standard error again and is not part of a second call's result.
    std::string text() {
        restore();
        std::ifstream in(file_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    void restore() {
        // Makes a second call do nothing, since text() and the destructor both come here.
        if (saved_ < 0) return;
        // Flushed while descriptor 2 still points at the file; a moment later the buffered text
        // would miss the capture.
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }

    fs::path file_;
    // A duplicate of the original standard error, owned by this object, or -1 once it has been
    // restored and closed.
    int saved_;
};

TEST_F(AudioFilesTest, DamagedMp3GivesWhatIsThereAndPrintsNothing) {
    const std::vector<float> tone = sine(44100, 0.05);
    encode("whole.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 44100, tone);
    Bytes cut = load("whole.mp3");
    // Cut by bytes, without regard to where a frame ends, so the decoder may meet an incomplete
    // last frame.
    cut.resize(cut.size() / 2);
    const std::string file = save("cut.mp3", cut);

    StereoBuffer b;
    std::string error;
    // Starts after the encoder has run, so just the reader's output counts.
    StderrCapture capture(dir_ / "stderr.txt");
    error = test::errorMessage([&] { b = readAudio(file); });
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(error, "(no error)");
    // Half the bytes should give about half of the 44100 frames. The wide bounds show that the
    // intact part is returned and that the missing part is not filled up to the full length.
    EXPECT_GT(b.frames(), 10000u);
    EXPECT_LT(b.frames(), tone.size());
}

TEST_F(AudioFilesTest, MpegDataNamedOtherwiseIsRefusedSilently) {
    encode("tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 44100, sine(44100, 0.05));
    Bytes mp3 = load("tone.mp3");
    mp3.resize(mp3.size() / 2);  // damaged, so a decoder that is not kept quiet complains
    Bytes noisyTail(mp3.begin(), mp3.begin() + 300);
    // Four bytes that look like an MPEG frame header, followed by another frame's start instead of
    // their own frame's body.
    noisyTail.insert(noisyTail.begin(), {0xFF, 0xFB, 0x90, 0x00});
    // Tag 0x55 marks MP3 data inside a WAV file. The container is right, yet the file is refused
    // as a WAV that cannot be decoded.
    Bytes mpegInWav = wavFile(0x55, 1, 44100, 0, static_cast<std::uint32_t>(mp3.size()), mp3);

    struct Case { std::string name; const Bytes* content; const char* message; };
    StderrCapture capture(dir_ / "stderr.txt");
    for (const Case& c : {Case{"mp3.wav", &mp3, kBadWav}, Case{"mp3.flac", &mp3, kBadFlac},
                          Case{"frames.flac", &noisyTail, kBadFlac}, Case{"mpeg-coded.wav", &mpegInWav, kBadWav}}) {
        EXPECT_EQ(test::errorMessage([&] { readAudio(save(c.name, *c.content)); }), c.message) << c.name;
    }
    EXPECT_EQ(capture.text(), "");
}

TEST_F(AudioFilesTest, TagsInFrontAreSkippedButNothingElse) {
    encode("tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 22050,
           std::vector<float>(2 * 11025, 0.25f));
    const Bytes mp3 = load("tone.mp3");
    // The untagged file sets the expected length, since an MP3 may not decode to exactly the 11025
    // frames that were encoded.
    const std::size_t frames = readAudio(path("tone.mp3")).frames();
    ASSERT_NEAR(static_cast<double>(frames), 11025.0, 1152.0);

    // An ID3v2.4 tag of 300 bytes (a syncsafe size) in front.
    Bytes tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 2, 44};
    // The syncsafe size uses 7 bits per byte: 2 * 128 + 44 = 300. The tag's own 10-byte header is
    // not included, so the audio starts at byte 310.
    tagged.resize(10 + 300, 0);
    tagged.insert(tagged.end(), mp3.begin(), mp3.end());
    // No tag announces these 100 bytes, so they are not skipped, even though a complete MP3 stream
    // follows them.
    Bytes junkFirst(100, 0x55);
    junkFirst.insert(junkFirst.end(), mp3.begin(), mp3.end());
    // The tag ends at byte 30 and just filler follows, so skipping it correctly still leads to no
    // audio.
    Bytes tagOnly = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
    tagOnly.resize(200, 0x55);

    EXPECT_EQ(readAudio(save("tagged.mp3", tagged)).frames(), frames);
    encode("tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 8000, sine(800, 0.1));
    const Bytes flac = load("tone.flac");
    // The first 310 bytes of the tagged MP3 are the tag alone, reused here in front of a FLAC
    // stream.
    Bytes taggedFlac(tagged.begin(), tagged.begin() + 310);
    taggedFlac.insert(taggedFlac.end(), flac.begin(), flac.end());
    EXPECT_EQ(readAudio(save("tagged.flac", taggedFlac)).frames(), 800u);
    EXPECT_EQ(test::errorMessage([&] { readAudio(save("junk.mp3", junkFirst)); }), kBadMp3);
    EXPECT_EQ(test::errorMessage([&] { readAudio(save("tag-only.mp3", tagOnly)); }), kBadMp3);
    // An empty file counts as one that cannot be decoded, not as audio of length zero, so the
    // message is not the one about limits.
    EXPECT_EQ(test::errorMessage([&] { readAudio(save("empty.mp3", {})); }), kBadMp3);
    // A header alone: a stream with no decodable frame has no frames.
    const Bytes header(mp3.begin(), mp3.begin() + 4);
    const std::string headerOnly = test::errorMessage([&] { readAudio(save("header.mp3", header)); });
    // Either answer is right: the decoder may reject the lone header or report a stream with no
    // frames.
    EXPECT_TRUE(headerOnly == kBadMp3 || headerOnly == kLimits) << headerOnly;
}

// ---- Windows only: a target another program holds open ----
#ifdef _WIN32

TEST_F(AudioFilesTest, TargetHeldOpenWithoutSharingIsLeftAsItWas) {
    const Bytes old = pcm8Wav(1, 8000, 10);
    save("held.wav", old);
    // As a player holds a file it plays: others may read it, but not replace or delete it.
    const HANDLE held = ::CreateFileW((dir_ / "held.wav").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Without the lock the write would simply succeed, so the test has to stop here.
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::string error =
        test::errorMessage([&] { writeAudio(stereo(48000, sine(1000, 0.1), sine(1000, 0.1)), path("held.wav")); });
    ::CloseHandle(held);
    // Checked after the handle is closed, so that reading the file back does not depend on the
    // sharing mode. The old content must be complete and no temporary file may remain beside it.
    EXPECT_EQ(error, kNotFullyWritten);
    EXPECT_EQ(load("held.wav"), old);
    EXPECT_EQ(entries(), std::vector<std::string>{"held.wav"});
}

#endif  // _WIN32

// ---- POSIX only: devices, file-size limits, links, permission bits, FIFOs and pipes ----
// Windows has no /dev/full, RLIMIT_FSIZE or permission bits, and Wine makes no links or FIFOs.
#ifndef _WIN32

TEST_F(AudioFilesTest, DeviceWithNoRoomForTheHeaderIsReported) {
    // Linux provides this device, on which writes fail as on a full disk; other POSIX systems may
    // lack it.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    EXPECT_EQ(test::errorMessage([&] { writeAudio(stereo(48000, sine(10000, 0.1), sine(10000, 0.1)), "/dev/full"); }),
              kCannotCreate);
}

// Makes writes beyond `bytes` fail as on a full disk, for the life of the object.
class FileSizeLimit {
public:
    // The limit applies to the whole process, so whatever else the test writes while the object
    // lives is limited too. Keep its scope small.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // A write past the limit raises SIGXFSZ, which by default ends the process. When it is
        // ignored, the write fails with an error that the writer can report.
        previousHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        // The soft limit may not exceed the hard one, hence the minimum. The hard limit stays as
        // it is, which lets the destructor raise the soft one again without privileges.
        limited.rlim_cur = saved_.rlim_max == RLIM_INFINITY ? bytes : std::min(bytes, saved_.rlim_max);
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST_F(AudioFilesTest, InterruptedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    const StereoBuffer b = stereo(44100, sine(10000, 0.01), sine(10000, 0.02));
    const Bytes old = pcm8Wav(1, 8000, 10);
    save("old.wav", old);
    // Declared outside the block so that the checks, and anything they write, run after the limit
    // is lifted.
    std::string replacing;
    std::string creating;
    {
        // Room for half the samples, as on a disk that fills up while we write.
        const FileSizeLimit limit(44 + 8 * 5000 + 3);
        replacing = test::errorMessage([&] { writeAudio(b, path("old.wav")); });
        creating = test::errorMessage([&] { writeAudio(b, path("new.wav")); });
    }
    EXPECT_EQ(replacing, kNotFullyWritten);
    EXPECT_EQ(creating, kNotFullyWritten);
    EXPECT_EQ(load("old.wav"), old);
    // Neither new.wav nor a temporary file may be left: a target that did not exist before must
    // not exist after the failure.
    EXPECT_EQ(entries(), std::vector<std::string>{"old.wav"});
}

TEST_F(AudioFilesTest, ReplacingKeepsLinksAndPermissions) {
    const StereoBuffer b = stereo(48000, {0.5f}, {-0.25f});
    writeAudio(b, path("expected.wav"));
    const Bytes expected = load("expected.wav");
    save("real.wav", {'o', 'l', 'd'});
    fs::permissions(dir_ / "real.wav", fs::perms(0640));
    // Link targets are relative and so resolve in the link's own folder, whatever the current
    // directory is.
    fs::create_symlink("real.wav", dir_ / "link.wav");
    // Points at a file that does not exist yet. Writing through it must create later.wav and leave
    // the link in place.
    fs::create_symlink("later.wav", dir_ / "dangling.wav");

    writeAudio(b, path("link.wav"));
    writeAudio(b, path("dangling.wav"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.wav"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.wav"));
    EXPECT_EQ(load("real.wav"), expected);
    EXPECT_EQ(load("later.wav"), expected);
    // If the file is replaced by a new one, the mode 0640 has to be carried over; the new file
    // would otherwise have the default mode.
    EXPECT_EQ(fs::status(dir_ / "real.wav").permissions(), fs::perms(0640));

    // Two links that point at each other lead to no file, so opening the target must fail rather
    // than follow them forever.
    fs::create_symlink("loop-b.wav", dir_ / "loop-a.wav");
    fs::create_symlink("loop-a.wav", dir_ / "loop-b.wav");
    EXPECT_EQ(test::errorMessage([&] { writeAudio(b, path("loop-a.wav")); }), kCannotCreate);
    EXPECT_EQ(entries(), (std::vector<std::string>{"dangling.wav", "expected.wav", "later.wav", "link.wav",
                                                   "loop-a.wav", "loop-b.wav", "real.wav"}));
}

TEST_F(AudioFilesTest, FifosAreRefusedWithoutWaitingForAWriter) {
    struct Case { std::string name; const char* message; bool fed; };
    for (const Case& c : {Case{"idle.wav", kBadWav, false}, Case{"idle.mp3", kBadMp3, false},
                          Case{"idle.flac", kBadFlac, false}, Case{"fed.wav", kBadWav, true},
                          Case{"fed.mp3", kBadMp3, true}}) {
        // Opening a FIFO for reading normally waits for a writer. In the idle cases none comes, so
        // the read has to notice the file type or open without waiting.
        ASSERT_EQ(::mkfifo(path(c.name).c_str(), 0600), 0);
        // A writer that sent a few bytes and keeps the FIFO open (opening it for reading as well
        // keeps this open from waiting).
        const int writer = c.fed ? ::open(path(c.name).c_str(), O_RDWR) : -1;
        if (c.fed) {
            ASSERT_EQ(::write(writer, "RIFF", 4), 4);
        }
        EXPECT_EQ(test::errorMessageWithin(20, [&] { readAudio(path(c.name)); }), c.message) << c.name;
        // Closed after the read on purpose: while the writer is open the FIFO has no end of file,
        // and a reader that went on to ask for more would wait.
        if (writer >= 0) ::close(writer);
    }
}

TEST_F(AudioFilesTest, FifoWithoutAReaderIsAnOpenFailure) {
    ASSERT_EQ(::mkfifo(path("out.wav").c_str(), 0600), 0);
    const StereoBuffer b = stereo(48000, {0.1f}, {0.2f});
    EXPECT_EQ(test::errorMessageWithin(20, [&] { writeAudio(b, path("out.wav")); }), kCannotCreate);
    // The target must still be a FIFO. Putting a regular file in its place would look like success
    // but cut off whoever opens the FIFO later.
    EXPECT_EQ(fs::symlink_status(dir_ / "out.wav").type(), fs::file_type::fifo);
    EXPECT_EQ(entries(), std::vector<std::string>{"out.wav"});
}

TEST_F(AudioFilesTest, PipeWithAReaderReceivesTheWholeFile) {
    const StereoBuffer b = stereo(44100, sine(100, 0.01), sine(100, 0.02));
    writeAudio(b, path("expected.wav"));
    ASSERT_EQ(::mkfifo(path("pipe.wav").c_str(), 0600), 0);
    // O_NONBLOCK lets the reading end open before there is a writer. With it open, the writer
    // finds a reader and need not wait.
    const int reader = ::open(path("pipe.wav").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // The file is smaller than the pipe's buffer, so the writer finishes before we read.
    EXPECT_EQ(test::errorMessageWithin(20, [&] { writeAudio(b, path("pipe.wav")); }), "(no error)");
    // The file is 44 + 8 * 100 = 844 bytes, so this leaves room to notice any surplus output.
    Bytes received(100000);
    const ssize_t n = ::read(reader, received.data(), received.size());
    ::close(reader);
    // A failed read gives an empty vector, which then differs from the expected file.
    received.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_EQ(received, load("expected.wav"));

    // A pipe reached through a link only the kernel can follow, as /dev/stdout is.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string writeEnd = "/proc/self/fd/" + std::to_string(ends[1]);
    EXPECT_EQ(test::errorMessageWithin(20, [&] { writeAudio(b, writeEnd); }), "(no error)");
    ::close(ends[1]);
    received.assign(100000, 0);
    // The write end is closed by now, so if nothing was written this read returns 0 instead of
    // waiting.
    const ssize_t m = ::read(ends[0], received.data(), received.size());
    ::close(ends[0]);
    received.resize(m > 0 ? static_cast<std::size_t>(m) : 0);
    EXPECT_EQ(received, load("expected.wav"));
}

TEST_F(AudioFilesTest, ReaderLeavingAPipeFailsTheWriteWithoutEndingTheProcess) {
    ASSERT_EQ(::mkfifo(path("pipe.wav").c_str(), 0600), 0);
    // Opened before the fork so that the child inherits it and the FIFO has a reader from the
    // start.
    const int reader = ::open(path("pipe.wav").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // The only reader is a process that leaves once the first bytes arrive; the writer is then
    // stuck on a full pipe. (A process rather than a thread, as a thread must not see a fork.)
    const pid_t leaving = ::fork();
    ASSERT_GE(leaving, 0);
    // The child waits for data, or at most 20 seconds, and leaves through _exit, which skips the
    // fixture's destructors and the flushing of output buffers inherited from the parent.
    if (leaving == 0) {
        pollfd wait{reader, POLLIN, 0};
        ::poll(&wait, 1, 20000);
        ::_exit(0);
    }
    ::close(reader);
    // The parent has closed its own copy, so the child's exit removes the last reader. The file is
    // 800044 bytes, well above the 64 KiB that a Linux pipe holds by default, so the write cannot
    // finish before that.
    const StereoBuffer b = stereo(44100, sine(100000, 0.01), sine(100000, 0.02));
    const std::string error = test::errorMessageWithin(20, [&] { writeAudio(b, path("pipe.wav")); });
    ::waitpid(leaving, nullptr, 0);
    // Writing to a pipe without readers raises SIGPIPE, which by default ends the process.
    // Reaching this line with the message set shows that the writer got an error instead.
    EXPECT_EQ(error, kNotFullyWritten);
}

#endif  // _WIN32

}  // namespace
}  // namespace qrv
