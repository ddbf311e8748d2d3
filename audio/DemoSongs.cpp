// The two built-in demo songs: 24 bars of drums, a chord pad and a bass, fully deterministic.
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <random>

#include "audio/AudioIO.h"

namespace qrv {
namespace {

// Renders a whole song into a stereo buffer, one frame at a time. Pitches, envelopes and
// arrangement are worked out afresh from the frame's time, so the random generator is the only
// state carried between frames. Its draws are consumed in frame order, so adding, skipping or
// reordering one changes all the noise that follows.
constexpr double kTwoPi = 6.283185307179586;
constexpr int kRoots[4] = {0, 5, 9, 7};
constexpr int kTriad[3] = {0, 4, 7};

struct SongParameters {
    double beat;          // seconds
    double length;        // seconds
    int transposition;    // semitones added to every root
    std::uint32_t seed;
};

SongParameters songParameters(int which) {
    if (which == 0) return {0.5, 48.0, 0, 440u};
    // The seed wraps in unsigned arithmetic, so every song number has one.
    return {0.6, 96 * 0.6, 7, static_cast<std::uint32_t>(which) + 440u};
}

// Uniform on [-1, 1) from one 32-bit draw, rounded through single precision as the songs were voiced.
double drawNoise(std::mt19937& generator) {
    const auto u = static_cast<std::uint32_t>(generator());
    float f = static_cast<float>(u) * 0x1p-32f;
    // The largest draws round up to 2^32 as floats: 4294967295 gives exactly 1, which would break
    // the half-open range.
    if (f == 1.0f) f = std::nextafter(1.0f, 0.0f);
    return static_cast<double>(2.0f * f - 1.0f);
}

double pitchedSine(int midiNote, double t) {
    return std::sin(std::pow(2.0, (midiNote - 69) / 12.0) * 440.0 * kTwoPi * t);
}

std::size_t frameCount(double length, double sampleRate) {
    const double frames = length * sampleRate;
    if (!(frames > 0.0)) return 0;  // also a non-finite or non-positive rate
    // The cap also keeps llround within its integer range.
    if (frames > 1e12) throw std::bad_alloc();
    return static_cast<std::size_t>(std::llround(frames));
}

}  // namespace

StereoBuffer demoTrack(int which, double sampleRate) {
    const SongParameters song = songParameters(which);
    const std::size_t n = frameCount(song.length, sampleRate);

    StereoBuffer result;
    result.sampleRate = sampleRate;
    std::vector<float>& left = result.channels[0];
    std::vector<float>& right = result.channels[1];
    left.resize(n);
    right.resize(n);

    std::mt19937 generator(song.seed);
    const double beat = song.beat;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const double f = t / beat;
        const auto g = static_cast<std::int64_t>(f);
        const std::int64_t bar = g / 4;
        const double fb = f - static_cast<double>(g);
        // The root moves every 16 beats, or four bars: beat 20 gives 20 / 16 = 1, hence 5
        // semitones plus the transposition.
        const int h = kRoots[(g / 16) % 4] + song.transposition;

        double acc = 0.0;
        const bool drumsDropped = bar >= 8 && bar <= 11;
        if (!drumsDropped) {
            const double tb = beat * fb;
            // The integral of a frequency falling from 65 Hz towards 45 Hz, so the pitch glides
            // without phase jumps. It restarts at zero on each beat.
            const double phase = (1.0 - std::exp(24.0 * (-tb))) * 20.0 / 24.0 + tb * 45.0;
            const double kick = std::sin(phase * kTwoPi) * 0.6 * std::exp(22.0 * (-tb));
            double snare = 0.0;
            // Beats two and four of a bar. The snare draws before the hat, so these frames use two
            // draws and other drum frames one.
            if (g % 2 == 1) {
                const double noise = drawNoise(generator);
                snare = std::exp(30.0 * (-tb)) * (noise * 0.19);
            }
            // Restarts every half beat: at f = 3.75, fr is 0.5, a quarter beat into the hat.
            const double fr = std::fmod(f + f, 1.0);
            const double te = fr * beat * 0.5;
            const double hatNoise = drawNoise(generator);
            const double hat = std::exp(-90.0 * te) * (hatNoise * 0.06);
            acc = hat + (kick + snare);
        }

        for (int p : kTriad) {
            const double tone = pitchedSine(48 + h + p, t);
            acc = acc + (std::exp(4.0 * (-fb)) * 0.4 + 0.6) * (tone * 0.045);
        }

        const double bass = pitchedSine(36 + h, t) * 0.08 * std::exp((-fb) + (-fb));
        double total = bass + acc;
        if (bar >= 12 && bar <= 15) total = total * 1.15;
        // A 10 ms linear fade-in, 480 frames at 48000 Hz.
        const double v = std::min(t / 0.01, 1.0) * total;

        left[i] = static_cast<float>(v);
        // The right channel adds a steady 1760 Hz tone, outside the fade and the boost.
        right[i] = static_cast<float>(0.008 * std::sin(11058.406140636072 * t) + v * 0.97);
    }
    return result;
}

}  // namespace qrv
