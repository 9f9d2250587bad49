#include "core/stats/np_stats.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ks {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// NumPy's float64 pairwise_sum loop body.
double pairwise(const double* a, size_t n) {
  if (n < 8) {
    double s = 0.0;
    for (size_t i = 0; i < n; ++i) s += a[i];
    return s;
  }
  if (n <= 128) {
    double r[8];
    for (size_t j = 0; j < 8; ++j) r[j] = a[j];
    size_t i = 8;
    for (; i < n - (n % 8); i += 8)
      for (size_t j = 0; j < 8; ++j) r[j] += a[i + j];
    double s = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) s += a[i];
    return s;
  }
  size_t h = n / 2;
  h -= h % 8;
  return pairwise(a, h) + pairwise(a + h, n - h);
}

// Ascending, -0.0 before 0.0, NaN after everything: a strict weak order even with NaN present.
bool sortLess(double a, double b) {
  if (std::isnan(b)) return !std::isnan(a);
  if (std::isnan(a)) return false;
  if (a == b) return std::signbit(a) && !std::signbit(b);
  return a < b;
}

bool anyNaN(std::span<const double> values) {
  return std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); });
}

std::vector<double> sortedCopy(std::span<const double> values) {
  std::vector<double> v(values.begin(), values.end());
  std::stable_sort(v.begin(), v.end(), sortLess);
  return v;
}

// Python's sorted(): equal values (0.0 and -0.0 too) keep their order; NaN goes last here, where
// Python's own placement would depend on its merge pattern.
bool pyLess(double a, double b) {
  if (std::isnan(b)) return !std::isnan(a);
  if (std::isnan(a)) return false;
  return a < b;
}

}  // namespace

double pairwiseSum(std::span<const double> values, size_t start, size_t count) {
  if (start > values.size()) start = values.size();
  count = std::min(count, values.size() - start);
  // np.sum starts from the identity 0.0 (so an all -0.0 sum is 0.0) and hands its inner loop at most
  // one buffer of 8192 values at a time: longer runs are summed block by block, in order.
  constexpr size_t kBuffer = 8192;
  const double* a = values.data() + start;
  double s = 0.0;
  for (size_t done = 0; done < count; done += kBuffer) s += pairwise(a + done, std::min(kBuffer, count - done));
  return s;
}

double npMean(std::span<const double> values) {
  if (values.empty()) return kNaN;
  return pairwiseSum(values) / static_cast<double>(values.size());
}

double npStd(std::span<const double> values) {
  if (values.empty()) return kNaN;
  double m = npMean(values);
  std::vector<double> squares;
  squares.reserve(values.size());
  for (double v : values) squares.push_back((v - m) * (v - m));
  return std::sqrt(pairwiseSum(squares) / static_cast<double>(values.size()));
}

double npMin(std::span<const double> values) {
  if (values.empty())
    throw std::invalid_argument("zero-size array to reduction operation minimum which has no identity");
  double lo = values[0];
  for (double v : values) {
    if (std::isnan(v)) return v;
    if (!(lo < v)) lo = v;  // NumPy's scalar loop: of equal values (0.0, -0.0) the later one
  }
  return lo;
}

double npMedian(std::span<const double> values) {
  size_t n = values.size();
  if (n == 0 || anyNaN(values)) return kNaN;
  std::vector<double> s = sortedCopy(values);
  // NumPy takes the mean of the middle slice (one or two values), identity start included.
  if (n % 2 == 1) return pairwiseSum(std::span<const double>(&s[n / 2], 1));
  return pairwiseSum(std::span<const double>(&s[n / 2 - 1], 2)) / 2.0;
}

double npPercentile(std::span<const double> values, double q) {
  if (!(q >= 0.0 && q <= 100.0)) throw std::invalid_argument("Percentiles must be in the range [0, 100]");
  size_t n = values.size();
  if (n == 0 || anyNaN(values)) return kNaN;
  std::vector<double> s = sortedCopy(values);
  double p = q / 100.0;
  double nd = static_cast<double>(n);
  // This order of operations is the one the reference figures were made with; (n - 1) * p differs
  // from it in the last bit for some n and q.
  double v = (nd * p + (1.0 - p)) - 1.0;
  double f = std::floor(v);
  double prev = f;
  double next = f + 1.0;
  if (v >= nd - 1.0) prev = next = -1.0;  // NumPy's "last element" marker
  if (v < 0.0) prev = next = 0.0;
  auto at = [&](double idx) { return idx < 0 ? s[n - 1] : s[std::min(static_cast<size_t>(idx), n - 1)]; };
  double lower = at(prev);
  double upper = at(next);
  double t = v - prev;
  double diff = upper - lower;
  if (t >= 0.5) return upper - diff * (1.0 - t);
  return lower + diff * t;
}

std::array<int64_t, kHistogramBins> npHistogram(std::span<const double> values, double lo, double hi) {
  if (lo > hi) throw std::invalid_argument("histogram range: max must be larger than min");
  if (!std::isfinite(hi - lo)) throw std::invalid_argument("histogram range is not finite");
  if (lo == hi) {
    lo -= 0.5;
    hi += 0.5;
  }
  constexpr size_t bins = kHistogramBins;
  const double width = hi - lo;
  double edges[bins + 1];
  const double step = width / static_cast<double>(bins);
  for (size_t i = 0; i <= bins; ++i) {
    double di = static_cast<double>(i);
    edges[i] = step == 0.0 ? di / static_cast<double>(bins) * width + lo : di * step + lo;
  }
  edges[bins] = hi;

  std::array<int64_t, bins> counts{};
  for (double v : values) {
    if (!(v >= lo && v <= hi)) continue;
    double f = ((v - lo) / width) * static_cast<double>(bins);
    size_t d = f >= static_cast<double>(bins) ? bins : static_cast<size_t>(f);
    if (d == bins) d = bins - 1;
    if (d > 0 && v < edges[d]) --d;
    if (d != bins - 1 && v >= edges[d + 1]) ++d;
    ++counts[d];
  }
  return counts;
}

std::vector<std::vector<double>> npArraySplit(std::span<const double> values, size_t sections) {
  if (sections == 0) throw std::domain_error("integer division or modulo by zero");
  size_t q = values.size() / sections;
  size_t e = values.size() % sections;
  std::vector<std::vector<double>> parts;
  parts.reserve(sections);
  size_t at = 0;
  for (size_t i = 0; i < sections; ++i) {
    size_t len = q + (i < e ? 1 : 0);
    parts.emplace_back(values.begin() + at, values.begin() + at + len);
    at += len;
  }
  return parts;
}

double pyMedian(std::span<const double> values) {
  size_t n = values.size();
  if (n == 0) throw std::invalid_argument("no median for empty data");
  std::vector<double> s(values.begin(), values.end());
  std::stable_sort(s.begin(), s.end(), pyLess);
  if (n % 2 == 1) return s[n / 2];
  return (s[n / 2 - 1] + s[n / 2]) / 2.0;
}

}  // namespace ks
