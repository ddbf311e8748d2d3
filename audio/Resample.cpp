// Fixed polyphase windowed-sinc resampler: 1024 phases of 20 taps, edges held.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "audio/AudioIO.h"

namespace qrv {
namespace {

// Converts a stereo buffer to another sample rate by weighing twenty neighbouring source frames
// for each output frame. resampleAudio checks the rate, sizes the result and builds a filter table
// for the rate ratio. filterChannels then walks the output, while tapPosition turns each output
// index into a table row and a first source frame. Spans wholly inside the source can go through
// filterPair two frames at a time; the rest take filteredSample, which clamps its indices.
constexpr int kPhases = 1024;
constexpr int kTaps = 20;
constexpr int kTapsBefore = 9;  // tap t weighs the source frame at offset t - 9 from the base frame

// Row i is the filter for fractional position i / 1024; every row is normalised to sum 1.
std::vector<float> buildFilterTable(double cutoff) {
    std::vector<float> table(static_cast<std::size_t>(kPhases) * kTaps);
    const double pi = std::numbers::pi;
    for (int phase = 0; phase < kPhases; ++phase) {
        float* row = table.data() + static_cast<std::size_t>(phase) * kTaps;
        for (int t = 0; t < kTaps; ++t) {
            // Distance of the tap from the wanted position, in source frames. It runs from just
            // above -10 to 10, so the window reaches zero at the rim: tap 19 of phase 0 has x = 10
            // and weighs nothing.
            const double x = (t - kTapsBefore) - phase / static_cast<double>(kPhases);
            const double window = 0.5 + 0.5 * std::cos(pi * x / 10.0);
            // The sinc tends to cutoff at x = 0, where the division would give NaN; only tap 9 of
            // phase 0 lands there.
            const double tap = std::abs(x) < 1e-9 ? cutoff * window : std::sin(pi * cutoff * x) / (pi * x) * window;
            row[t] = static_cast<float>(tap);
        }
        double sum = 0.0;
        for (int t = 0; t < kTaps; ++t) sum += row[t];
        for (int t = 0; t < kTaps; ++t) row[t] = static_cast<float>(row[t] / sum);
    }
    return table;
}

// The taps of one output frame: the fractional phase's filter row and the first source frame.
struct TapPosition {
    const float* row;
    std::int64_t first;
};

TapPosition tapPosition(std::int64_t j, const std::vector<float>& table, double sourceRate, double targetRate) {
    // Computed from j itself, so no rounding error builds up along the track. For 44100 to 48000,
    // j = 1 gives pos 0.91875, base 0, phase 940 and first frame -9.
    const double pos = static_cast<double>(j) * sourceRate / targetRate;
    const auto base = static_cast<std::int64_t>(pos);
    const int phase = std::min(kPhases - 1, static_cast<int>((pos - static_cast<double>(base)) * kPhases));
    return {table.data() + static_cast<std::size_t>(phase) * kTaps, base - kTapsBefore};
}

// Products in single precision, summed in double in tap order. Edge frames are held.
double filteredSample(const float* source, std::int64_t last, const TapPosition& at) {
    double sum = 0.0;
    for (int t = 0; t < kTaps; ++t) {
        // Needs last >= 0, which the caller ensures by returning early on an empty source.
        const std::int64_t k = std::clamp<std::int64_t>(at.first + t, 0, last);
        sum += static_cast<double>(source[k] * at.row[t]);
    }
    return sum;
}

// Both channels of two output frames at once: four independent sums keep the adder busy
// while each sum still adds its taps in order.
void filterPair(const float* left, const float* right, const TapPosition& a, const TapPosition& b,
                double (&sums)[4]) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    // Nothing is clamped from here on, so both twenty-frame spans must lie inside the source.
    const float* la = left + a.first;
    const float* ra = right + a.first;
    const float* lb = left + b.first;
    const float* rb = right + b.first;
    for (int t = 0; t < kTaps; ++t) {
        s0 += static_cast<double>(la[t] * a.row[t]);
        s1 += static_cast<double>(ra[t] * a.row[t]);
        s2 += static_cast<double>(lb[t] * b.row[t]);
        s3 += static_cast<double>(rb[t] * b.row[t]);
    }
    sums[0] = s0;
    sums[1] = s1;
    sums[2] = s2;
    sums[3] = s3;
}

void filterChannels(const StereoBuffer& in, std::int64_t sourceFrames, StereoBuffer& out,
                    const std::vector<float>& table) {
    const float* left = in.channels[0].data();
    const float* right = in.channels[1].data();
    float* outLeft = out.channels[0].data();
    float* outRight = out.channels[1].data();
    const std::int64_t last = sourceFrames - 1;
    const auto outFrames = static_cast<std::int64_t>(out.channels[0].size());
    const auto inside = [&](const TapPosition& p) { return p.first >= 0 && p.first + kTaps - 1 <= last; };

    std::int64_t j = 0;
    while (j < outFrames) {
        const TapPosition a = tapPosition(j, table, in.sampleRate, out.sampleRate);
        if (j + 1 < outFrames) {
            const TapPosition b = tapPosition(j + 1, table, in.sampleRate, out.sampleRate);
            // If either span crosses an edge, only frame j is done below and j + 1 is tried again
            // as the first of a new pair. Both paths round and add alike, so the pairing does not
            // change the samples.
            if (inside(a) && inside(b)) {
                double sums[4];
                filterPair(left, right, a, b, sums);
                outLeft[j] = static_cast<float>(sums[0]);
                outRight[j] = static_cast<float>(sums[1]);
                outLeft[j + 1] = static_cast<float>(sums[2]);
                outRight[j + 1] = static_cast<float>(sums[3]);
                j += 2;
                continue;
            }
        }
        outLeft[j] = static_cast<float>(filteredSample(left, last, a));
        outRight[j] = static_cast<float>(filteredSample(right, last, a));
        ++j;
    }
}

}  // namespace

StereoBuffer resampleAudio(const StereoBuffer& buffer, double targetRate) {
    // NaN passes both range comparisons, hence the separate finiteness test.
    if (!std::isfinite(targetRate) || targetRate < 8000.0 || targetRate > 192000.0)
        throw std::runtime_error("Unsupported render sample rate.");
    const double sourceRate = buffer.sampleRate;
    if (std::abs(sourceRate - targetRate) < 0.001) return buffer;

    const auto n = static_cast<std::int64_t>(buffer.frames());
    // Rounded to the nearest frame: 2 frames from 48000 to 8000 give 0.33, so an empty result.
    const auto m = static_cast<std::int64_t>(std::llround(static_cast<double>(n) * targetRate / sourceRate));
    StereoBuffer result;
    result.sampleRate = targetRate;
    for (auto& channel : result.channels) channel.assign(static_cast<std::size_t>(std::max<std::int64_t>(m, 0)), 0.0f);
    if (n == 0 || m <= 0) return result;

    // The cutoff is a fraction of the source's Nyquist frequency, lowered when downsampling to
    // stop aliasing. 48000 to 44100 gives 0.94 * 0.91875 = 0.8636, about 20.7 kHz.
    const std::vector<float> table = buildFilterTable(0.94 * std::min(targetRate / sourceRate, 1.0));
    filterChannels(buffer, n, result, table);
    return result;
}

}  // namespace qrv
