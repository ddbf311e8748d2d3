// Reading 12-minute stereo files in each supported format, and writing one.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/AudioIO.h"

namespace {

namespace fs = std::filesystem;

// Times reading a long stereo file as WAV, FLAC and MP3, and writing one back. A synthetic signal
// is encoded through libsndfile into a temporary directory the first time a benchmark asks for the
// fixtures, and later benchmarks share those files. The read benchmarks differ only in the path
// they hand to readFile. The write benchmark first loads the WAV fixture, then saves it repeatedly
// to one output path.
constexpr int kRate = 44100;
constexpr std::size_t kFrames = 720 * kRate;

// Music-like content: two detuned tones with a slow swell plus a little noise, so the lossless
// and lossy encoders have real work to do.
std::vector<float> twelveMinutesInterleaved() {
    std::vector<float> s(kFrames * 2);
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < kFrames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        // Noise within 0.01 either side of zero, added on the left and subtracted on the right so
        // that the channels differ by more than their tones.
        const double grain = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.02;
        const double t = static_cast<double>(i) / kRate;
        // Moves between 0.2 and 1.0 every 10 s; with the 0.4 tone level and the noise, peaks stay
        // within 0.41.
        const double swell = 0.6 + 0.4 * std::sin(2 * M_PI * 0.1 * t);
        s[i * 2] = static_cast<float>(swell * 0.4 * std::sin(2 * M_PI * 220.0 * t) + grain);
        s[i * 2 + 1] = static_cast<float>(swell * 0.4 * std::sin(2 * M_PI * 221.5 * t) - grain);
    }
    return s;
}

void encode(const fs::path& path, int format, const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw std::runtime_error("Could not create a benchmark fixture.");
    // The count is in frames, not values, so the vector must hold 2 * kFrames floats.
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(kFrames));
    sf_close(file);
}

// The three files, made once for the whole run and removed at exit.
class Fixtures {
public:
    static const Fixtures& get() {
        // Built on the first call, so a run filtered to other benchmarks never encodes anything.
        static const Fixtures fixtures;
        return fixtures;
    }
    ~Fixtures() {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string wav() const { return (dir_ / "long.wav").string(); }
    std::string flac() const { return (dir_ / "long.flac").string(); }
    std::string mp3() const { return (dir_ / "long.mp3").string(); }
    std::string output() const { return (dir_ / "written.wav").string(); }

private:
    // The process id keeps simultaneous runs from sharing, and deleting, each other's files.
    Fixtures() : dir_(fs::temp_directory_path() / ("qrv-bench-audio-files-" + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
        const std::vector<float> audio = twelveMinutesInterleaved();
        encode(wav(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, audio);
        encode(flac(), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, audio);
        encode(mp3(), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, audio);
    }
    fs::path dir_;
};

void readFile(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        const qrv::StereoBuffer b = qrv::readAudio(path);
        // An empty read would look very fast, so it is reported as an error.
        if (b.frames() == 0) state.SkipWithError("nothing was read");
        benchmark::DoNotOptimize(b.channels[0].data());
    }
}

// The path argument is evaluated before readFile starts its loop, which keeps first-use encoding
// out of the timing.
void BM_ReadAudioTwelveMinuteWav16(benchmark::State& state) { readFile(state, Fixtures::get().wav()); }
void BM_ReadAudioTwelveMinuteFlac(benchmark::State& state) { readFile(state, Fixtures::get().flac()); }
void BM_ReadAudioTwelveMinuteMp3(benchmark::State& state) { readFile(state, Fixtures::get().mp3()); }

void BM_WriteAudioTwelveMinutes(benchmark::State& state) {
    const qrv::StereoBuffer source = qrv::readAudio(Fixtures::get().wav());
    for (auto _ : state) qrv::writeAudio(source, Fixtures::get().output());
}

BENCHMARK(BM_ReadAudioTwelveMinuteWav16)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadAudioTwelveMinuteFlac)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadAudioTwelveMinuteMp3)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteAudioTwelveMinutes)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
