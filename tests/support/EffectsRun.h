// Runs synthesised audio through a fresh effects engine, block by block as the engine would.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "audio/effects/Effects.h"
#include "shared/Types.h"

namespace qrv::test {

struct Stereo {
    std::vector<float> left, right;
    std::size_t frames() const { return left.size(); }
};

struct EffectSettings {
    double rate = 48000.0;
    double tempo = 120.0;
    double beat = 0.0;  // beat of the first frame
    int mode = 0;
    float mix = 0.0f;
    float color = 0.5f;
    std::array<float, 8> macros = kMacroDefaults;
    std::array<bool, 4> builds{};
    int buildBars = 8;
    int block = 256;  // 0: the whole input in one call
};

// Deterministic white noise in -amplitude..amplitude.
Stereo noise(std::size_t frames, float amplitude, std::uint32_t seed = 1);
Stereo silence(std::size_t frames);
Stereo sine(std::size_t frames, double hz, double rate, float amplitude);
Stereo concat(const Stereo& a, const Stereo& b);

// Processes `audio` in place; each block gets the beat of its first frame at the given tempo.
void runEffects(Effects& effects, const EffectSettings& s, Stereo& audio);

// The same through a freshly prepared engine.
Stereo processed(const EffectSettings& s, Stereo audio);

// Beat of frame i when the run started at s.beat.
double beatAt(const EffectSettings& s, std::size_t i);

}  // namespace qrv::test
