// Statistics computed the way NumPy (float64) and Python's statistics module compute them, so the same
// timings give bit-identical figures to the reference tooling.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace ks {

inline constexpr size_t kHistogramBins = 24;

// NumPy's pairwise sum of values[start .. start + count - 1] (count defaults to the rest), as np.sum
// gives it: linear below 8 values, eight partial sums up to 128, halves split on a multiple of 8 above,
// and runs longer than 8192 values summed one 8192-value block after another.
double pairwiseSum(std::span<const double> values, size_t start = 0,
                   size_t count = std::numeric_limits<size_t>::max());

// NaN for an empty sequence.
double npMean(std::span<const double> values);
// Population standard deviation (ddof 0); NaN for an empty sequence.
double npStd(std::span<const double> values);
// Smallest value, NaN when any value is NaN. Throws std::invalid_argument on an empty sequence.
double npMin(std::span<const double> values);
// NaN for an empty sequence or when any value is NaN.
double npMedian(std::span<const double> values);
// Linear-method percentile, q in percent (0..100, else std::invalid_argument). NaN for an empty
// sequence or when any value is NaN.
double npPercentile(std::span<const double> values, double q);
// 24 equal bins over [lo, hi]; the last bin includes hi, values outside and NaN are not counted.
// lo == hi widens the range by 0.5 each way; lo > hi or a range that is not finite throws
// std::invalid_argument.
std::array<int64_t, kHistogramBins> npHistogram(std::span<const double> values, double lo, double hi);
// np.array_split: the first length % sections parts get one extra element. 0 sections throws
// std::domain_error.
std::vector<std::vector<double>> npArraySplit(std::span<const double> values, size_t sections);
// statistics.median: middle element, or the mean of the two middle ones. Throws std::invalid_argument
// on an empty sequence.
double pyMedian(std::span<const double> values);

}  // namespace ks
