// Short-time spectrum of the mono signal: frame level, flux, bass flux, bass energy and chroma.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "analysis/AnalysisStages.h"

namespace qrv::analysis {
namespace {

constexpr std::size_t kFrameSize = 2048;
constexpr std::size_t kBins = 1025;
// The spacing of two bins, about 5.86 Hz; 440 Hz therefore lies near bin 75.
constexpr double kBinHz = 12000.0 / 2048.0;

// Bin ranges of the band features (bin k lies at k * 12000 / 2048 Hz).
constexpr std::size_t kFluxFirst = 8, kFluxLast = 853;            // 45..5000 Hz
constexpr std::size_t kBassFluxLast = 34;                         // up to 200 Hz
constexpr std::size_t kBassEnergyFirst = 6, kBassEnergyLast = 32;  // 35..190 Hz
constexpr std::size_t kFlatFirst = 14, kFlatLast = 682;            // 80..4000 Hz
constexpr std::size_t kPeakFirst = 10, kPeakLast = 716;            // up to 4200 Hz

// The bit-reversal permutation and, per stage, the twiddle factors of one block: each starts at 1
// and is the previous one times e^(-2*pi*i/len), the same values in every block of the stage.
struct TransformTables {
    std::vector<std::size_t> reversal;
    std::vector<double> twiddleRe;  // stage of length len starts at index len/2 - 1
    std::vector<double> twiddleIm;
};

TransformTables transformTables() {
    TransformTables t;
    t.reversal.resize(kFrameSize);
    for (std::size_t i = 0; i < kFrameSize; ++i) {
        std::size_t r = 0;
        // Mirrors the 11 bits of an index below 2048: 1 becomes 1024 and 3 becomes 1536.
        for (std::size_t bit = 0; bit < 11; ++bit)
            if (i & (std::size_t{1} << bit)) r |= std::size_t{1} << (10 - bit);
        t.reversal[i] = r;
    }
    t.twiddleRe.resize(kFrameSize - 1);
    t.twiddleIm.resize(kFrameSize - 1);
    for (std::size_t len = 2; len <= kFrameSize; len <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
        const double stepRe = std::cos(angle);
        const double stepIm = std::sin(angle);
        double wRe = 1.0;
        double wIm = 0.0;
        for (std::size_t j = 0; j < len / 2; ++j) {
            // The stages lie one behind another: length 2 takes index 0, length 4 takes 1 and 2,
            // length 8 takes 3 to 6. Together they fill exactly kFrameSize - 1 entries.
            t.twiddleRe[len / 2 - 1 + j] = wRe;
            t.twiddleIm[len / 2 - 1 + j] = wIm;
            // The new real part waits in a temporary because the imaginary part still needs the
            // old one.
            const double nextRe = wRe * stepRe - wIm * stepIm;
            wIm = wRe * stepIm + wIm * stepRe;
            wRe = nextRe;
        }
    }
    return t;
}

// The symmetric Hann window, first and last values 0.
std::vector<double> hannWindow() {
    std::vector<double> w(kFrameSize);
    for (std::size_t i = 0; i < kFrameSize; ++i)
        w[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / 2047.0);
    return w;
}

// Radix-2 decimation in time: bit-reversal permutation, then butterflies of length 2 ... 2048.
void transform(std::vector<double>& re, std::vector<double>& im, const TransformTables& tables) {
    for (std::size_t i = 0; i < kFrameSize; ++i) {
        const std::size_t j = tables.reversal[i];
        // Each pair is swapped once, from its lower index; a second swap from the other side would
        // undo the first.
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (std::size_t len = 2; len <= kFrameSize; len <<= 1) {
        const std::size_t half = len / 2;
        const double* wRe = tables.twiddleRe.data() + (half - 1);
        const double* wIm = tables.twiddleIm.data() + (half - 1);
        for (std::size_t block = 0; block < kFrameSize; block += len) {
            for (std::size_t j = 0; j < half; ++j) {
                const std::size_t a = block + j;
                const std::size_t b = a + half;
                const double vRe = re[b] * wRe[j] - im[b] * wIm[j];
                const double vIm = re[b] * wIm[j] + im[b] * wRe[j];
                // The lower half is written first, since both results need the old value at a.
                re[b] = re[a] - vRe;
                im[b] = im[a] - vIm;
                re[a] += vRe;
                im[a] += vIm;
            }
        }
    }
}

// Adds the frame's spectral peaks to its 12 pitch-class weights; returns the weight added.
double addPeaks(const std::vector<double>& mag, double tonalness, double threshold, std::array<double, 12>& weights) {
    double total = 0.0;
    for (std::size_t k = kPeakFirst; k <= kPeakLast; ++k) {
        // With >= on the left and > on the right, two equal neighbouring bins make one peak, at
        // the right one, and not two or none.
        if (!(mag[k] >= mag[k - 1] && mag[k] > mag[k + 1] && mag[k] >= threshold)) continue;
        const double a = std::log(mag[k - 1] + 1e-18);
        const double b = std::log(mag[k] + 1e-18);
        const double c = std::log(mag[k + 1] + 1e-18);
        // A parabola through the logarithms of the three bins puts the true peak up to half a bin
        // to either side. A nearly straight line has no usable vertex, so the peak then stays on
        // its bin.
        const double den = a - 2.0 * b + c;
        const double offset = std::abs(den) > 1e-12 ? std::min(0.5, std::max(-0.5, 0.5 * (a - c) / den)) : 0.0;
        const double frequency = (static_cast<double>(k) + offset) * kBinHz;
        // Semitones counted so that 440 Hz is 69. 69 % 12 gives class 9, which makes class 0 a C.
        const double note = 12.0 * std::log2(frequency / 440.0) + 69.0;
        const double nearest = std::round(note);
        const auto q = static_cast<std::int64_t>(nearest);
        const auto pitchClass = static_cast<std::size_t>(((q % 12) + 12) % 12);
        // A peak counts less the further it lies from the nearest semitone: note 69.25 keeps 0.75
        // of its magnitude, and one halfway between two semitones keeps 0.5.
        const double weight = std::max(0.0, 1.0 - std::abs(note - nearest)) * mag[k] * tonalness;
        weights[pitchClass] += weight;
        total += weight;
    }
    return total;
}

}  // namespace

// Transforms both arrays in place; each must hold at least 2048 values. The tables are built on
// the first call and only read afterwards, and the language makes that first initialisation happen
// once even with several threads.
void forwardTransform2048(std::vector<double>& re, std::vector<double>& im) {
    static const TransformTables tables = transformTables();
    transform(re, im, tables);
}

// The signal must hold at least one sample, because the frame count is worked out from samples - 1
// in unsigned arithmetic.
SpectralFeatures runSpectralLoop(const std::vector<float>& mono, const AnalysisControl& control) {
    const std::size_t samples = mono.size();
    const std::size_t frameCount = (samples - 1) / kAnalysisHop + 1;
    SpectralFeatures out;
    out.level.assign(frameCount, 0.0);
    out.flux.assign(frameCount, 0.0);
    out.bassFlux.assign(frameCount, 0.0);
    out.bassEnergy.assign(frameCount, 0.0);
    // Frames 0, 4, 8 and so on yield a chroma frame, so 9 frames need (9 - 1) / 4 + 1 = 3 entries.
    out.frames.reserve((frameCount - 1) / 4 + 1);

    const TransformTables tables = transformTables();
    const std::vector<double> window = hannWindow();
    std::vector<double> re(kFrameSize), im(kFrameSize);
    std::vector<double> mag(kBins, 0.0);
    std::vector<double> rootMag(kBins, 0.0);
    std::vector<double> previousRoot(kBins, 0.0);  // the first frame is measured against silence

    for (std::size_t t = 0; t < frameCount; ++t) {
        if (t % 128 == 0) {
            control.checkpoint();
            // This loop moves the reported progress from 0.08 to just under 0.64.
            control.report(std::min(1.0, std::max(0.0, 0.08 + 0.56 * static_cast<double>(t) /
                                                             static_cast<double>(frameCount))));
        }
        // Frame t is centred on sample t * kAnalysisHop. The first frames begin before the signal
        // and the last may run past its end, hence the signed index and the zeros read outside.
        const auto origin = static_cast<std::int64_t>(t * kAnalysisHop) - 1024;
        double energy = 0.0;
        for (std::size_t i = 0; i < kFrameSize; ++i) {
            const std::int64_t index = origin + static_cast<std::int64_t>(i);
            const double v = index >= 0 && index < static_cast<std::int64_t>(samples)
                                 ? static_cast<double>(mono[static_cast<std::size_t>(index)])
                                 : 0.0;
            // The level is taken from the samples before windowing. It is divided by the full
            // 2048, so frames that hang over an end of the signal read lower.
            energy += v * v;
            re[i] = v * window[i];
            im[i] = 0.0;
        }
        out.level[t] = std::sqrt(energy / 2048.0);

        transform(re, im, tables);
        mag[0] = 0.0;
        mag[kBins - 1] = 0.0;
        // A sine of amplitude 1 centred on a bin comes out near 0.5: the window halves the sum of
        // 2048, the split into positive and negative frequencies halves it again, and 512 / 1024
        // remains.
        for (std::size_t k = 1; k < kBins - 1; ++k) mag[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]) / 1024.0;
        for (std::size_t k = 0; k < kBins; ++k) rootMag[k] = std::sqrt(mag[k]);

        double flux = 0.0, bassFlux = 0.0, bassEnergy = 0.0;
        for (std::size_t k = kFluxFirst; k <= kFluxLast; ++k) {
            // Only bins that grow count, so a fading note adds no flux. The square root keeps loud
            // bins from drowning the rises of quiet ones.
            const double rise = std::max(0.0, rootMag[k] - previousRoot[k]);
            flux += rise;
            if (k <= kBassFluxLast) bassFlux += rise;
        }
        for (std::size_t k = kBassEnergyFirst; k <= kBassEnergyLast; ++k) bassEnergy += mag[k] * mag[k];
        out.flux[t] = flux;
        out.bassFlux[t] = bassFlux;
        out.bassEnergy[t] = bassEnergy;

        double power = 0.0, logPower = 0.0;
        const double count = static_cast<double>(kFlatLast - kFlatFirst + 1);
        for (std::size_t k = kFlatFirst; k <= kFlatLast; ++k) {
            // The small constant keeps the logarithm finite for a silent bin.
            const double p = mag[k] * mag[k] + 1e-18;
            power += p;
            logPower += std::log(p);
        }
        // The current roots become the reference of the next frame. This must come after the flux
        // loop; from here on rootMag holds old values, which the next frame overwrites.
        std::swap(previousRoot, rootMag);

        std::array<double, 12> weights{};
        double frameTotal = 0.0;
        // Pure silence sums to 669 * 1e-18, well below this limit, so silent frames add no chroma.
        if (power > 1e-14) {
            // The geometric mean over the arithmetic mean of the power is near 0 for a few sharp
            // peaks and 1 for a flat spectrum. A ratio of 0.1 gives a tonalness of 0.6, and 0.25
            // or more gives 0.
            const double tonalness =
                std::min(1.0, std::max(0.0, 1.0 - 4.0 * std::exp(logPower / count) / (power / count)));
            if (tonalness > 0.08) {
                // A peak must reach 0.65 of the root mean square magnitude of the bins from
                // kFlatFirst to kFlatLast.
                frameTotal = addPeaks(mag, tonalness, 0.65 * std::sqrt(power / count), weights);
                if (frameTotal > 1e-7) {
                    for (std::size_t j = 0; j < 12; ++j) out.chroma[j] += weights[j];
                    out.tonalWeight += tonalness;
                }
            }
        }

        if (t % 4 == 0) {
            ChromaFrame frame;
            frame.time = static_cast<double>(t) * 256.0 / 12000.0;
            // The weights are divided by their total, so the chroma of a frame sums to 1 whatever
            // its loudness. The track's chroma above adds them undivided, which lets loud, tonal
            // frames count more.
            if (frameTotal > 1e-12)
                for (std::size_t j = 0; j < 12; ++j) frame.chroma[j] = static_cast<float>(weights[j] / frameTotal);
            frame.rms = static_cast<float>(out.level[t]);
            out.frames.push_back(frame);
        }
    }
    return out;
}

}  // namespace qrv::analysis
