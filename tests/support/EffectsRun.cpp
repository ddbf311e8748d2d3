/*
 * Synthesises stereo test signals and pushes them through an effects engine in blocks. runEffects
 * overwrites the caller's audio and leaves the engine's state as the last block left it, so a test
 * can continue with the same engine. It counts beats from the settings' start beat on each call,
 * so a continued run needs that beat moved on. processed works on its own copy with a new engine.
 */
#include "tests/support/EffectsRun.h"

#include <algorithm>
#include <cmath>

namespace qrv::test {

Stereo noise(std::size_t frames, float amplitude, std::uint32_t seed) {
    Stereo s;
    s.left.resize(frames);
    s.right.resize(frames);
    // A xorshift generator stuck at 0 would stay there; seed 0 starts from 12345 instead.
    std::uint32_t state = seed * 2654435761u + 12345u;
    auto next = [&state, amplitude] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Maps the 32-bit state to -1..1 before scaling: 2147483648 gives 0.
        return (static_cast<float>(state) / 4294967296.0f * 2.0f - 1.0f) * amplitude;
    };
    for (std::size_t i = 0; i < frames; ++i) {
        s.left[i] = next();
        s.right[i] = next();
    }
    return s;
}

Stereo silence(std::size_t frames) { return Stereo{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)}; }

Stereo sine(std::size_t frames, double hz, double rate, float amplitude) {
    Stereo s = silence(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(amplitude * std::sin(2.0 * 3.141592653589793 * hz * static_cast<double>(i) / rate));
        s.left[i] = v;
        s.right[i] = v;
    }
    return s;
}

Stereo concat(const Stereo& a, const Stereo& b) {
    Stereo s = a;
    s.left.insert(s.left.end(), b.left.begin(), b.left.end());
    s.right.insert(s.right.end(), b.right.begin(), b.right.end());
    return s;
}

// At 120 BPM and 48000 Hz, frame 24000 lies one beat after the start.
double beatAt(const EffectSettings& s, std::size_t i) { return s.beat + static_cast<double>(i) * s.tempo / (60.0 * s.rate); }

void runEffects(Effects& effects, const EffectSettings& s, Stereo& audio) {
    const std::size_t total = audio.frames();
    // A block of 0 or less means one call for everything. With 600 frames and blocks of 256 the
    // calls get 256, 256 and 88.
    const std::size_t block = s.block > 0 ? static_cast<std::size_t>(s.block) : std::max<std::size_t>(total, 1);
    for (std::size_t done = 0; done < total; done += block) {
        const std::size_t n = std::min(block, total - done);
        effects.process(audio.left.data() + done, audio.right.data() + done, static_cast<int>(n), s.tempo, beatAt(s, done),
                        s.mode, s.mix, s.color, s.macros, s.builds, s.buildBars);
    }
}

Stereo processed(const EffectSettings& s, Stereo audio) {
    Effects effects;
    effects.prepare(s.rate, 512);
    runEffects(effects, s, audio);
    return audio;
}

}  // namespace qrv::test
