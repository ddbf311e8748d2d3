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
            const double x = (t - kTapsBefore) - phase / static_cast<double>(kPhases);
            const double window = 0.5 + 0.5 * std::cos(pi * x / 10.0);
            const double tap = std::abs(x) < 1e-9 ? cutoff * window : std::sin(pi * cutoff * x) / (pi * x) * window;
            row[t] = static_cast<float>(tap);
        }
        double sum = 0.0;
        for (int t = 0; t < kTaps; ++t) sum += row[t];
        for (int t = 0; t < kTaps; ++t) row[t] = static_cast<float>(row[t] / sum);
    }
    return table;
}

void filterChannel(const std::vector<float>& source, std::int64_t sourceFrames, std::vector<float>& out,
                   const std::vector<float>& table, double sourceRate, double targetRate) {
    const std::int64_t last = sourceFrames - 1;
    const std::int64_t outFrames = static_cast<std::int64_t>(out.size());
    for (std::int64_t j = 0; j < outFrames; ++j) {
        const double pos = static_cast<double>(j) * sourceRate / targetRate;
        const auto base = static_cast<std::int64_t>(pos);
        const int phase = std::min(kPhases - 1, static_cast<int>((pos - static_cast<double>(base)) * kPhases));
        const float* row = table.data() + static_cast<std::size_t>(phase) * kTaps;
        double sum = 0.0;
        const std::int64_t first = base - kTapsBefore;
        if (first >= 0 && first + kTaps - 1 <= last) {
            const float* src = source.data() + first;
            for (int t = 0; t < kTaps; ++t) sum += static_cast<double>(src[t] * row[t]);
        } else {
            for (int t = 0; t < kTaps; ++t) {
                const std::int64_t k = std::clamp<std::int64_t>(first + t, 0, last);
                sum += static_cast<double>(source[static_cast<std::size_t>(k)] * row[t]);
            }
        }
        out[static_cast<std::size_t>(j)] = static_cast<float>(sum);
    }
}

}  // namespace

StereoBuffer resampleAudio(const StereoBuffer& buffer, double targetRate) {
    if (!std::isfinite(targetRate) || targetRate < 8000.0 || targetRate > 192000.0)
        throw std::runtime_error("Unsupported render sample rate.");
    const double sourceRate = buffer.sampleRate;
    if (std::abs(sourceRate - targetRate) < 0.001) return buffer;

    const auto n = static_cast<std::int64_t>(buffer.frames());
    const auto m = static_cast<std::int64_t>(std::llround(static_cast<double>(n) * targetRate / sourceRate));
    StereoBuffer result;
    result.sampleRate = targetRate;
    for (auto& channel : result.channels) channel.assign(static_cast<std::size_t>(std::max<std::int64_t>(m, 0)), 0.0f);
    if (n == 0 || m <= 0) return result;

    const std::vector<float> table = buildFilterTable(0.94 * std::min(targetRate / sourceRate, 1.0));
    for (int c = 0; c < 2; ++c) filterChannel(buffer.channels[c], n, result.channels[c], table, sourceRate, targetRate);
    return result;
}

}  // namespace qrv
