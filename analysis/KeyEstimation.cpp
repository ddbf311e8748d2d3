// Key and mode from the global chroma by correlation with the 24 rotated key profiles.
#include <algorithm>
#include <cmath>

#include "analysis/AnalysisStages.h"

namespace qrv::analysis {

// Correlates the chroma, taken as shares of its sum, with the two profiles at all twelve
// rotations, and stores the tonic and mode with the highest correlation. The confidence joins that
// correlation with its lead over the runner-up, then shrinks for little tonal material or few
// active pitch classes.
void estimateKey(AnalysisResult& result, const std::array<double, 12>& chroma, double tonalWeight,
                 double frames) {
    // Krumhansl-Kessler probe-tone profiles, from the tonic upwards.
    static constexpr std::array<double, 12> major = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                                     2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
    static constexpr std::array<double, 12> minor = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                                     2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

    double sum = 0.0;
    for (double v : chroma) sum += v;
    if (!(sum >= 1e-9) || !(tonalWeight >= 1.0)) return;

    std::array<double, 12> share{};
    std::array<double, 12> centred{};
    double centredSquares = 0.0;
    for (std::size_t j = 0; j < 12; ++j) {
        share[j] = chroma[j] / sum;
        centred[j] = share[j] - 1.0 / 12.0;
        centredSquares += centred[j] * centred[j];
    }
    // A flat chroma matches no key better than another, and dividing by its near-zero spread would
    // be meaningless; key and confidence stay as they were.
    if (centredSquares < 1e-6) return;

    double best = -2.0;
    double second = -2.0;
    for (int mode = 0; mode < 2; ++mode) {
        const std::array<double, 12>& profile = mode == 0 ? major : minor;
        double mean = 0.0;
        for (double v : profile) mean += v;
        mean /= 12.0;
        double spread = 0.0;
        for (double v : profile) spread += (v - mean) * (v - mean);
        for (int tonic = 0; tonic < 12; ++tonic) {
            double product = 0.0;
            // Rotates the profile so that its tonic entry meets pitch class tonic: for tonic 7, j
            // = 7 reads entry 0 and j = 0 reads entry 5.
            for (int j = 0; j < 12; ++j)
                product += centred[static_cast<std::size_t>(j)] *
                           (profile[static_cast<std::size_t>(((j - tonic) % 12 + 12) % 12)] - mean);
            const double r = product / std::sqrt(centredSquares * spread);
            if (r > best) {
                second = best;
                best = r;
                result.key = tonic;
                result.minor = mode == 1;
            } else {
                second = std::max(second, r);
            }
        }
    }

    int weighted = 0;
    for (double g : share)
        if (g > 0.065) ++weighted;
    const double strength = 0.4 * std::max(best, 0.0);
    // A lead of 0.18 or more earns the full 0.6; 0.80 against 0.71 gives 0.09 / 0.18 = 0.5 and so
    // 0.3.
    const double margin = 0.6 * std::min(1.0, std::max(0.0, (best - second) / 0.18));
    const double material = std::min(1.0, tonalWeight / std::max(0.35 * frames, 1.0));
    const double spreadFactor = std::min(1.0, weighted / 3.0);
    result.keyConfidence = std::min(1.0, std::max(0.0, (strength + margin) * material * spreadFactor));
}

}  // namespace qrv::analysis
