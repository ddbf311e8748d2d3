// The analysis front end's 12000 Hz mono signal, its peak overview and the silence test.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "analysis/AnalysisStages.h"

namespace qrv::analysis {
namespace {

// Reduces a stereo buffer to one low-rate signal, from which the peaks and the silence test are
// then taken. Every source sample passes through the finite check when read, so a NaN or infinity
// counts as zero instead of spreading through the sums. buildMonoSignal picks the mix or one
// channel for the whole source and then resamples it, calling the control's checkpoint every 65536
// output samples. Its result has at least one sample, which isSilent needs for its division.
inline double finiteOrZero(float v) { return std::isfinite(v) ? static_cast<double>(v) : 0.0; }

enum class ChannelChoice { Mix, Left, Right };

// Strongly opposed channels would cancel when mixed, so the louder one is used alone.
ChannelChoice chooseChannels(const std::vector<float>& left, const std::vector<float>& right, std::size_t n) {
    // Long sources are probed at intervals: 48000 frames give a step of 3 and 16000 probes.
    const std::size_t step = n < 32000 ? 1 : n / 16000;
    double ll = 0.0, rr = 0.0, lr = 0.0;
    for (std::size_t j = 0; j < n; j += step) {
        const double l = finiteOrZero(left[j]);
        const double r = finiteOrZero(right[j]);
        ll += l * l;
        rr += r * r;
        lr += l * r;
    }
    // Compares the correlation with -0.7 without dividing, so a silent channel gives 0 < 0 and
    // falls through to the mix. Exactly opposed channels of equal loudness use the left.
    if (lr < -0.7 * std::sqrt(ll * rr)) return rr > ll ? ChannelChoice::Right : ChannelChoice::Left;
    return ChannelChoice::Mix;
}

template <class Source>
void resampleInto(std::vector<float>& out, Source x, std::size_t n, double rate, const AnalysisControl& control) {
    const double r = rate / kAnalysisRate;
    // Needs at least one frame, since n is unsigned and n - 1 would wrap.
    const double lastIndex = static_cast<double>(n - 1);
    const std::size_t count = out.size();
    // Clear downsampling averages a neighbourhood to reduce aliasing; otherwise linear
    // interpolation is enough.
    if (r > 1.2) {
        // At 44100 Hz r is 3.675, so four frames are taken on each side. The cap of 16 bounds the
        // work per output sample at very high rates.
        const auto halfWidth = static_cast<std::int64_t>(std::min(std::ceil(r), 16.0));
        const double reach = static_cast<double>(halfWidth + 1);
        const auto size = static_cast<std::int64_t>(n);
        for (std::size_t m = 0; m < count; ++m) {
            if (m % 65536 == 0) control.checkpoint();
            const double p = std::min(static_cast<double>(m) * r, lastIndex);
            const auto centre = static_cast<std::int64_t>(p);
            const std::int64_t first = std::max<std::int64_t>(centre - halfWidth, 0);
            const std::int64_t last = std::min<std::int64_t>(centre + halfWidth, size - 1);
            double sum = 0.0;
            double weights = 0.0;
            for (std::int64_t j = first; j <= last; ++j) {
                // Triangular weights around the exact position. At p = 36.75 the window is 32..40,
                // and frame 32, 4.75 away with a reach of 5, still gets 0.05.
                const double w = std::max(0.0, 1.0 - std::abs(static_cast<double>(j) - p) / reach);
                sum += w * x(static_cast<std::size_t>(j));
                weights += w;
            }
            // Dividing by the weights actually used keeps the level steady where the window is cut
            // at either end of the source.
            out[m] = static_cast<float>(sum / std::max(1e-12, weights));
        }
    } else {
        for (std::size_t m = 0; m < count; ++m) {
            if (m % 65536 == 0) control.checkpoint();
            const double p = std::min(static_cast<double>(m) * r, lastIndex);
            const auto i = static_cast<std::size_t>(p);
            const double a = x(i);
            // On the last frame both neighbours are the same sample, so nothing is read past the
            // end.
            const double b = x(std::min(i + 1, n - 1));
            out[m] = static_cast<float>(a + (b - a) * (p - static_cast<double>(i)));
        }
    }
}

}  // namespace

std::vector<float> buildMonoSignal(const StereoBuffer& buffer, const AnalysisControl& control) {
    const std::size_t n = buffer.frames();
    const double rate = buffer.sampleRate;
    // Rounded up so that a partial last step still gets a sample: 44101 frames at 44100 Hz give
    // 12001.
    const double exact = std::ceil(static_cast<double>(n) * 12000.0 / rate);
    std::vector<float> mono(std::max<std::size_t>(static_cast<std::size_t>(exact), 1), 0.0f);
    const std::vector<float>& left = buffer.channels[0];
    const std::vector<float>& right = buffer.channels[1];
    switch (chooseChannels(left, right, n)) {
    case ChannelChoice::Left:
        resampleInto(mono, [&](std::size_t j) { return finiteOrZero(left[j]); }, n, rate, control);
        break;
    case ChannelChoice::Right:
        resampleInto(mono, [&](std::size_t j) { return finiteOrZero(right[j]); }, n, rate, control);
        break;
    case ChannelChoice::Mix:
        resampleInto(
            mono, [&](std::size_t j) { return 0.5 * (finiteOrZero(left[j]) + finiteOrZero(right[j])); }, n, rate,
            control);
        break;
    }
    return mono;
}

std::vector<float> peakOverview(const std::vector<float>& mono) {
    const std::size_t total = mono.size();
    const std::size_t count = std::min<std::size_t>(total, 2048);
    std::vector<float> peaks(count, 0.0f);
    for (std::size_t b = 0; b < count; ++b) {
        // Integer division yields adjoining ranges that cover each sample once: with 5000 samples,
        // bucket 0 covers 0..1 and bucket 1 covers 2..3. Short signals get one bucket per sample,
        // and an empty one gives no peaks.
        const std::size_t from = b * total / count;
        const std::size_t to = std::min(total, std::max((b + 1) * total / count, from + 1));
        float peak = 0.0f;
        for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::abs(mono[i]));
        peaks[b] = std::min(peak, 1.0f);
    }
    return peaks;
}

// The limit is on the mean square, so it corresponds to an RMS level of 0.000001, or -120 dB
// relative to full scale.
bool isSilent(const std::vector<float>& mono) {
    double sum = 0.0;
    for (float v : mono) sum += static_cast<double>(v) * static_cast<double>(v);
    return sum / static_cast<double>(mono.size()) < 1e-12;
}

}  // namespace qrv::analysis
