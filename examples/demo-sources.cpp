// Writes the three sources that examples/demo.qrv plays into one folder: the two demo songs and a
// drum source of 16 bars at 120 BPM (synthesised here, with one spare bar after it so that all 16
// bars follow the first downbeat wherever the analysis places it).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "audio/AudioIO.h"
#include "shared/Paths.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;

constexpr double kRate = 44100.0;
constexpr double kTwoPi = 6.283185307179586;

// A plain rock pattern: kicks on 1, 3 and the "and" of 4, snares on 2 and 4, and
// eighth-note hats, the last of each bar open.
StereoBuffer drumSource(int bars, double bpm) {
    const double beat = 60.0 / bpm;
    const auto frames = static_cast<std::size_t>(std::llround(bars * 4 * beat * kRate));
    std::mt19937 noiseSource(2024);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);

    StereoBuffer drums;
    drums.sampleRate = kRate;
    drums.channels[0].resize(frames);
    drums.channels[1].resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double eighths = t / (beat / 2.0);
        const auto eighth = static_cast<long>(eighths);
        const double sinceEighth = (eighths - static_cast<double>(eighth)) * beat / 2.0;
        const int step = static_cast<int>(eighth % 8);  // eighth note inside the bar
        const double sinceBeat = step % 2 == 0 ? sinceEighth : sinceEighth + beat / 2.0;

        double kick = 0.0;
        const bool kickStep = step == 0 || step == 4 || step == 7;
        if (kickStep) {
            const double phase = (1.0 - std::exp(-30.0 * sinceEighth)) * 70.0 / 30.0 + sinceEighth * 48.0;
            kick = std::sin(phase * kTwoPi) * 0.7 * std::exp(-14.0 * sinceEighth);
        }
        const float n = noise(noiseSource);
        const bool snareBeat = step == 2 || step == 6 || step == 3 || step == 7;
        const double snare = snareBeat ? n * 0.35 * std::exp(-18.0 * sinceBeat) : 0.0;
        const double hatDecay = step == 7 ? 18.0 : 70.0;
        const double hat = noise(noiseSource) * 0.08 * std::exp(-hatDecay * sinceEighth);

        const double fadeIn = std::min(t / 0.005, 1.0);
        drums.channels[0][i] = static_cast<float>(fadeIn * (kick + snare + hat));
        drums.channels[1][i] = static_cast<float>(fadeIn * (kick + 0.9 * snare + 1.1 * hat));
    }
    return drums;
}

void writeDemoSources(const fs::path& folder) {
    fs::create_directories(folder);
    writeAudio(demoTrack(0, kRate), pathToUtf8(folder / "QRV_demo_A_Cmajor_120.wav"));
    writeAudio(demoTrack(1, kRate), pathToUtf8(folder / "QRV_demo_B_Gmajor_100.wav"));
    writeAudio(drumSource(17, 120.0), pathToUtf8(folder / "QRV_demo_drums_120.wav"));
}

}  // namespace
}  // namespace qrv

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: QRVtarnel-demo-sources folder\n");
        return 2;
    }
    try {
        qrv::writeDemoSources(argv[1]);
        std::printf("Wrote the demo sources into %s\n", argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
