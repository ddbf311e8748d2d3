// Small routines on per-frame series shared by the rhythm and section stages.
#include <algorithm>
#include <cmath>

#include "analysis/AnalysisStages.h"

namespace qrv::analysis {

// Entry i is the sum of the first i values, so the result is one longer than the input and values
// l up to but not including h add up to sums[h] - sums[l].
std::vector<double> prefixSum(const std::vector<double>& values) {
    std::vector<double> sums(values.size() + 1, 0.0);
    for (std::size_t i = 0; i < values.size(); ++i) sums[i + 1] = sums[i] + values[i];
    return sums;
}

double windowAverage(const std::vector<double>& prefix, double start, double end, double hop) {
    if (prefix.size() < 2) return 0.0;
    const double last = static_cast<double>(prefix.size() - 1);
    // Clamping in double first keeps huge or negative times from overflowing the index.
    const double lo = std::min(last, std::max(0.0, std::floor(start / hop)));
    // Start is rounded down and end up to whole entries: with a hop of 0.5, a window from 0.6 to
    // 1.4 covers entries 1 and 2.
    const double hi = std::min(last, std::max(0.0, std::ceil(end / hop)));
    if (!(lo < hi)) return 0.0;
    const auto l = static_cast<std::size_t>(lo);
    const auto h = static_cast<std::size_t>(hi);
    return (prefix[h] - prefix[l]) / static_cast<double>(h - l);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    const double clamped = std::min(1.0, std::max(0.0, p));
    const auto k = static_cast<std::size_t>(std::floor(static_cast<double>(values.size() - 1) * clamped));
    // Only index k ends up in sorted position, and there is no interpolation: five values with p
    // 0.85 give k = 3, the fourth smallest. The reordering is why the values come in as a copy.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

double autocorrelation(const std::vector<double>& values, double lag) {
    const std::size_t n = values.size();
    if (n < 2 || !(lag >= 1.0) || lag >= static_cast<double>(n - 1)) return 0.0;
    double cross = 0.0;
    double own = 0.0;
    double shifted = 0.0;
    const double last = static_cast<double>(n - 1);
    for (auto i = static_cast<std::size_t>(std::ceil(lag)); i < n; ++i) {
        const double q = std::min(last, std::max(0.0, static_cast<double>(i) - lag));
        const auto j = static_cast<std::size_t>(q);
        // A fractional lag reads between two entries: i = 3 with lag 2.5 gives the midpoint of
        // values[0] and values[1].
        const double y = values[j] + (values[std::min(j + 1, n - 1)] - values[j]) * (q - static_cast<double>(j));
        cross += values[i] * y;
        own += values[i] * values[i];
        shifted += y * y;
    }
    // Dividing by both energies makes the result independent of the series' scale.
    if (own > 1e-15 && shifted > 1e-15) return cross / std::sqrt(own * shifted);
    return 0.0;
}

}  // namespace qrv::analysis
