// What the parameters' values 0..1 stand for: the target tempo, list choices and bar counts.
// The engine, the editor and the render tool all convert through these, so a value one of them
// writes reads back the same in the others, to the bit.
#pragma once

#include <algorithm>
#include <cmath>

namespace qrv {

// The tempos the target tempo, the host lock and the drum loop take, in BPM.
inline constexpr double kTempoLow = 40.0;
inline constexpr double kTempoHigh = 220.0;
inline constexpr double kTempoSpan = kTempoHigh - kTempoLow;

// The target tempo a value stands for: 40 + 180 v BPM, v held to 0..1.
inline double tempoFromValue(float value) { return kTempoLow + kTempoSpan * std::clamp(value, 0.0f, 1.0f); }

// The value that stands for a target tempo, held to 0..1.
constexpr float valueFromTempo(double bpm) {
    return static_cast<float>(std::clamp((bpm - kTempoLow) / kTempoSpan, 0.0, 1.0));
}

// [n v]: which of the choices 0..n a value stands for, the nearest whole number with halves away
// from zero, held to 0..n; 0 for a value that is not finite. The product is worked out in single
// precision and rounded in double: a C runtime's single-precision lround may take the float just
// below one half up.
inline int parameterChoice(float value, int count) {
    const float scaled = static_cast<float>(count) * value;
    if (!std::isfinite(scaled)) return 0;
    return static_cast<int>(std::clamp(std::lround(static_cast<double>(scaled)), 0L, static_cast<long>(count)));
}

// The value that stands for choice `choice` of 0..n: choice / n.
constexpr float choiceValue(int choice, int count) { return static_cast<float>(choice) / static_cast<float>(count); }

// The loop length that the loop-length value selects: 2^[3 v], so 1, 2, 4 or 8 bars.
inline int loopBarsFor(float loopLengthValue) { return 1 << parameterChoice(loopLengthValue, 3); }

// The take length that the take-length value selects: 16 x 2^[2 v], so 16, 32 or 64 bars.
inline int takeBarsFor(float takeLengthValue) { return 16 << parameterChoice(takeLengthValue, 2); }

}  // namespace qrv
