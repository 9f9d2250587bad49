// Worked values and bad input of the statistics. Expected figures are NumPy 1.24 / Python 3.11 output,
// e.g. /usr/bin/python3 -c "import numpy as np; print(repr(np.median([4., 1, 3, 2])))".
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/stats/np_stats.h"
#include "core/stats/py_round.h"

namespace {

using V = std::vector<double>;
// The sign and quietness matter little here; the tests only need values that compare and combine
// as IEEE infinities and NaNs do.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// EXPECT_EQ compares doubles exactly, with no tolerance, so a change in the order of
// floating-point operations can fail these checks even when the mathematics stays the same.
TEST(NpStats, WorkedValues) {
  EXPECT_TRUE(std::isnan(ks::npMean(V{})));
  EXPECT_EQ(ks::npMean(V{2.5}), 2.5);
  EXPECT_EQ(ks::npMedian(V{3, 1, 2}), 2.0);
  EXPECT_EQ(ks::npMedian(V{4, 1, 3, 2}), 2.5);
  // The virtual index is 4 * 0.95 + 0.05 - 1 = 2.85, which lies between the values 3 and 4. The
  // exact answer is 3.85, and the expected figure keeps the rounding error of the calculation.
  EXPECT_EQ(ks::npPercentile(V{1, 2, 3, 4}, 95), 3.8499999999999996);
  EXPECT_EQ(ks::npPercentile(V{1, 2, 3, 4}, 0), 1.0);
  EXPECT_EQ(ks::npPercentile(V{1, 2, 3, 4}, 100), 4.0);
  EXPECT_EQ(ks::npPercentile(V{7.5}, 37), 7.5);
  EXPECT_EQ(ks::pyMedian(V{1.0, 2.0}), 1.5);
  // The deviation divides by n, not n - 1: one value gives 0, and 1 to 4 give sqrt(5 / 4) below.
  EXPECT_EQ(ks::npStd(V{5.0}), 0.0);
  // np.std([1., 2, 3, 4]) == 1.118033988749895
  EXPECT_EQ(ks::npStd(V{1, 2, 3, 4}), 1.118033988749895);
}

TEST(NpStats, PercentileUsesTheRecordedIndexOrder) {
  // The virtual index is (n * p + (1 - p)) - 1. NumPy 1.24's np.percentile evaluates (n - 1) * p and
  // gives 2.9 and 5.75 here; the records carry the figures of the order above.
  EXPECT_EQ(ks::npPercentile(V{1, 2, 3}, 95), 2.8999999999999995);
  EXPECT_EQ(ks::npPercentile(V{1, 2, 3, 4, 5, 6}, 95), 5.749999999999999);
  // Index 8.55 falls between 9 and 10.
  EXPECT_EQ(ks::npPercentile(V{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 95), 9.55);
}

TEST(NpStats, NaNAndInfinitiesPropagateAsNumPyDoes) {
  V withNaN{1.0, kNaN, 3.0};
  EXPECT_TRUE(std::isnan(ks::npMin(withNaN)));
  EXPECT_TRUE(std::isnan(ks::npMedian(withNaN)));
  EXPECT_TRUE(std::isnan(ks::npPercentile(withNaN, 50)));
  EXPECT_TRUE(std::isnan(ks::npMean(withNaN)));
  // The mean is infinite, so the deviation of the infinite element is inf - inf, which is NaN.
  EXPECT_TRUE(std::isnan(ks::npStd(V{1.0, kInf})));
  EXPECT_EQ(ks::npMedian(V{1.0, kInf, 2.0}), 2.0);
  // interpolating towards an infinity: np.percentile([1., np.inf], 50) is nan (inf - inf)
  EXPECT_TRUE(std::isnan(ks::npPercentile(V{1.0, kInf}, 50)));
  // An even count averages the two middle values, and -inf + inf is NaN. The odd count above picks
  // 2.0 without touching the infinity.
  EXPECT_TRUE(std::isnan(ks::npMedian(V{-kInf, kInf})));
}

TEST(NpStats, EmptyAndInvalidArgumentsFailClearly) {
  EXPECT_TRUE(std::isnan(ks::npStd(V{})));
  EXPECT_TRUE(std::isnan(ks::npMedian(V{})));
  EXPECT_TRUE(std::isnan(ks::npPercentile(V{}, 50)));
  EXPECT_THROW(ks::npMin(V{}), std::invalid_argument);
  EXPECT_THROW(ks::pyMedian(V{}), std::invalid_argument);
  EXPECT_THROW(ks::npArraySplit(V{1, 2}, 0), std::domain_error);
  EXPECT_THROW(ks::npPercentile(V{1}, 100.5), std::invalid_argument);
  // NaN fails every ordered comparison, so a test for "below 0 or above 100" alone would let it
  // through.
  EXPECT_THROW(ks::npPercentile(V{1}, kNaN), std::invalid_argument);
  EXPECT_THROW(ks::npHistogram(V{1}, 2.0, 1.0), std::invalid_argument);
  EXPECT_THROW(ks::npHistogram(V{1}, 0.0, kInf), std::invalid_argument);
  EXPECT_THROW(ks::pyRound(1.0, -1), std::invalid_argument);
}

TEST(NpStats, PairwiseSumWindow) {
  V v;
  for (int i = 0; i < 300; ++i) v.push_back(0.1 * i);
  V tail(v.begin() + 17, v.begin() + 17 + 140);
  // Summation order affects rounding, so a window must be split relative to its own start to equal
  // the sum of a copy bit for bit.
  EXPECT_EQ(ks::pairwiseSum(v, 17, 140), ks::pairwiseSum(tail));
  EXPECT_EQ(ks::pairwiseSum(v, 290), ks::pairwiseSum(V(v.begin() + 290, v.end())));
  // A start beyond the 300 elements selects nothing and sums to 0.0.
  EXPECT_EQ(ks::pairwiseSum(v, 400, 5), 0.0);
  // np.sum(np.full(10, -0.0)) is 0.0: the reduction starts from 0.0
  EXPECT_FALSE(std::signbit(ks::pairwiseSum(V(10, -0.0))));
}

TEST(NpStats, Histogram) {
  // The bins are 2 / 24 wide: 1.5 is a quarter of the way in and opens bin 6, 2.0 opens bin 12.
  // The upper edge 3.0 would compute as 24 and is counted in the last bin, 23.
  auto c = ks::npHistogram(V{1.0, 1.5, 2.0, 3.0}, 1.0, 3.0);
  for (size_t i = 0; i < c.size(); ++i)
    EXPECT_EQ(c[i], (i == 0 || i == 6 || i == 12 || i == 23) ? 1 : 0) << "bin " << i;
  // outside values and NaN are not counted; lo == hi widens by 0.5 as np.histogram does
  c = ks::npHistogram(V{0.5, kNaN, 4.0, 2.0}, 1.0, 3.0);
  EXPECT_EQ(c[12], 1);
  int64_t total = 0;
  for (int64_t n : c) total += n;
  EXPECT_EQ(total, 1);
  // The range becomes 1.5 to 2.5, so both values sit halfway, in bin 12.
  c = ks::npHistogram(V{2.0, 2.0}, 2.0, 2.0);
  EXPECT_EQ(c[12], 2);
}

TEST(NpStats, ArraySplitSizes) {
  struct Case {
    size_t n, sections;
    std::vector<size_t> sizes;
  } cases[] = {
      {10, 4, {3, 3, 2, 2}},
      {100, 40, std::vector<size_t>(20, 3)},
      {3, 5, {1, 1, 1, 0, 0}},
      {0, 2, {0, 0}},
  };
  for (auto& c : cases) {
    // The table row holds only the twenty parts of 3; 100 = 40 * 2 + 20, so twenty parts of 2
    // follow.
    if (c.n == 100) c.sizes.insert(c.sizes.end(), 20, 2);
    V v;
    for (size_t i = 0; i < c.n; ++i) v.push_back(static_cast<double>(i));
    auto parts = ks::npArraySplit(v, c.sections);
    ASSERT_EQ(parts.size(), c.sections);
    // The counter runs on across parts, which proves that they are contiguous and in order.
    double next = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].size(), c.sizes[i]) << c.n << " into " << c.sections << ", part " << i;
      for (double x : parts[i]) EXPECT_EQ(x, next++);
    }
  }
}

TEST(PyRound, WorkedValues) {
  struct Case {
    double x;
    int n;
    double want;
  } cases[] = {
      {2.675, 2, 2.67}, {0.125, 2, 0.12}, {-0.04, 1, -0.0}, {0.5, 0, 0.0}, {-0.5, 0, -0.0},
      {1.5, 0, 2.0},    {2.5, 0, 2.0},    {0.375, 2, 0.38}, {1e300, 3, 1e300}, {5e-324, 2, 0.0},
  };
  for (const auto& c : cases) {
    double got = ks::pyRound(c.x, c.n);
    EXPECT_EQ(got, c.want) << c.x << ", " << c.n;
    // 0.0 == -0.0 holds, so the sign needs its own check.
    EXPECT_EQ(std::signbit(got), std::signbit(c.want)) << c.x << ", " << c.n;
  }
  EXPECT_TRUE(std::isnan(ks::pyRound(kNaN, 2)));
  EXPECT_EQ(ks::pyRound(-kInf, 2), -kInf);
  EXPECT_TRUE(std::signbit(ks::pyRound(-0.0, 3)));
}

}  // namespace
