// Filter gains of cutoffs that glide from sample to sample, without a tan (and a pow) per sample.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qrv {

// The angle whose tangent is the filter gain of a cutoff: the cutoff is held to 8 Hz .. 0.44 of the
// rate, and a cutoff that is not a number counts as 8 Hz.
inline double cutoffAngle(double hz, double rate) {
    const double limited = std::isnan(hz) ? 8.0 : std::min(std::max(hz, 8.0), 0.44 * rate);
    return std::numbers::pi * limited / rate;
}

inline float filterGain(double hz, double rate) { return static_cast<float>(std::tan(cutoffAngle(hz, rate))); }

// Gives exactly filterGain(base * pow(ratio, q), rate), or filterGain(hz, rate), for arguments that
// move only a little between calls. It steps from the last exactly computed point with short
// series, accurate to about 1e-14, and keeps the float they round to only when every value within
// 1e-11 of the step rounds to the same float; otherwise, and after a longer move, it computes the
// gain exactly and takes that point as the new start.
class CutoffSweep {
public:
    CutoffSweep() = default;
    CutoffSweep(double base, double ratio) : base(base), ratio(ratio), logRatio(std::log(ratio)) {}

    // Forgets the start point; the gain depends on the rate.
    void prepare(double sampleRate) {
        rate = sampleRate;
        lowestAngle = cutoffAngle(8.0, rate) * (1.0 + kMargin);
        highestAngle = cutoffAngle(0.44 * rate, rate) * (1.0 - kMargin);
        anchored = false;
    }

    // filterGain(base * pow(ratio, q), rate).
    [[gnu::always_inline]] float gainAtExponent(double q) {
        const double e = logRatio * (q - anchorExponent);
        if (!anchored || !(std::fabs(e) <= kLargestStep)) return exactAtExponent(q);
        // exp(e) - 1 to e^6 / 720: the first term left out is below 2e-18 for |e| <= 0.01.
        const double grown = e * (1.0 + e * (1.0 / 2 + e * (1.0 / 6 + e * (1.0 / 24 + e * (1.0 / 120 + e * (1.0 / 720))))));
        const double h = anchorAngle * grown;
        const double angle = anchorAngle + h;
        if (!(angle > lowestAngle && angle < highestAngle)) return exactAtExponent(q);
        float g = 0.0f;
        return stepTangent(h, g) ? g : exactAtExponent(q);
    }

    // filterGain(hz, rate).
    [[gnu::always_inline]] float gainAt(double hz) {
        const double angle = cutoffAngle(hz, rate);
        const double h = angle - anchorAngle;
        if (!anchored || !(std::fabs(h) <= kLargestAngleStep) || !(angle > lowestAngle && angle < highestAngle))
            return exactAt(hz, angle);
        float g = 0.0f;
        return stepTangent(h, g) ? g : exactAt(hz, angle);
    }

private:
    static constexpr double kLargestStep = 0.01;        // of the exponent times ln(ratio)
    static constexpr double kLargestAngleStep = 0.015;  // radians
    static constexpr double kTolerance = 1e-11;
    static constexpr double kMargin = 1e-9;  // keeps the steps clear of the cutoff limits

    // tan(anchorAngle + h) from the addition theorem; false when its float is not certain.
    [[gnu::always_inline]] bool stepTangent(double h, float& g) const {
        const double h2 = h * h;
        // tan(h) to h^7: the first term left out is below 1e-18 for |h| <= 0.015.
        const double tanH = h * (1.0 + h2 * (1.0 / 3 + h2 * (2.0 / 15 + h2 * (17.0 / 315))));
        const double t = (anchorTangent + tanH) / (1.0 - anchorTangent * tanH);
        const auto low = static_cast<float>(t * (1.0 - kTolerance));
        const auto high = static_cast<float>(t * (1.0 + kTolerance));
        g = low;
        return low == high;
    }

    [[gnu::noinline]] float exactAtExponent(double q) {
        const double hz = base * std::pow(ratio, q);
        const float g = exactAt(hz, cutoffAngle(hz, rate));
        anchorExponent = q;
        return g;
    }

    [[gnu::noinline]] float exactAt(double hz, double angle) {
        const double t = std::tan(angle);
        // Only a point inside the limits can start steps: at a limit the angle stops following.
        anchored = !std::isnan(hz) && angle > lowestAngle && angle < highestAngle;
        anchorAngle = angle;
        anchorTangent = t;
        return static_cast<float>(t);
    }

    double base = 1.0, ratio = 1.0, logRatio = 0.0;
    double rate = 48000.0;
    double lowestAngle = 0.0, highestAngle = 0.0;
    bool anchored = false;
    double anchorExponent = 0.0, anchorAngle = 0.0, anchorTangent = 0.0;
};

}  // namespace qrv
