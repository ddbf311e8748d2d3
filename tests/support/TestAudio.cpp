/*
 * Builds synthetic stereo signals whose beat positions are known and measures where a burst really
 * begins, so that a test can compare the two.
 */
#include "tests/support/TestAudio.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qrv::test {

StereoBuffer constantBuffer(double rate, std::size_t frames, float value) {
    StereoBuffer b;
    b.sampleRate = rate;
    b.channels[0].assign(frames, value);
    b.channels[1].assign(frames, value);
    return b;
}

StereoBuffer clickTrack(double rate, double bpm, double seconds) {
    StereoBuffer b = silence(rate, static_cast<std::size_t>(seconds * rate));
    const auto burst = static_cast<std::size_t>(0.005 * rate);
    // The fixed seed gives the same noise in each call, so results can be repeated.
    std::uint32_t noise = 12345u;
    // The position stays a fraction and is rounded per burst, so rounding errors do not add up: at
    // 44100 Hz and 128 bpm the beats lie 20671.875 frames apart.
    for (double at = 0.0; at < static_cast<double>(b.frames()); at += 60.0 / bpm * rate) {
        const auto start = static_cast<std::size_t>(std::llround(at));
        for (std::size_t i = 0; i < burst && start + i < b.frames(); ++i) {
            noise = noise * 1664525u + 1013904223u;
            const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
            const auto v = static_cast<float>(0.8 * white * std::exp(-static_cast<double>(i) / (0.001 * rate)));
            b.channels[0][start + i] = v;
            b.channels[1][start + i] = v;
        }
    }
    return b;
}

double onsetFrame(const std::vector<float>& samples, double expected, double radius) {
    const std::size_t half = 24;
    // Both ends stay 24 frames inside the samples, because the sum below reaches that far to
    // either side of each index.
    const auto lo = static_cast<std::size_t>(std::max(static_cast<double>(half), expected - radius));
    const auto hi = std::min(samples.size() - half, static_cast<std::size_t>(expected + radius));
    std::vector<double> envelope;
    for (std::size_t i = lo; i < hi; ++i) {
        double sum = 0.0;
        for (std::size_t k = i - half; k <= i + half; ++k) sum += std::fabs(samples[k]);
        envelope.push_back(sum);
    }
    const double peak = *std::max_element(envelope.begin(), envelope.end());
    for (std::size_t i = 0; i < envelope.size(); ++i)
        if (envelope[i] >= peak / 2.0) return static_cast<double>(lo + i);
    return expected + radius;
}

}  // namespace qrv::test
