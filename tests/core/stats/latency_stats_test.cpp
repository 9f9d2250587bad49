// Edge cases of the latency summary. Whole recorded sets are compared with the Python reference in
// np_stats_oracle_test.cpp; these pin the shapes the summary promises and what bad samples give.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/json/py_json.h"
#include "core/stats/latency_stats.h"
#include "tests/core/stats/latency_keys.h"

namespace {

using V = std::vector<double>;
using ks::Json;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(LatencyStats, OneSample) {
  const Json s = ks::latencyStats(V{0.004});
  EXPECT_EQ(s.asObject().keys(), ks::test::latencyKeys());
  EXPECT_TRUE(s.at("iterations").isInt());
  EXPECT_EQ(s.at("iterations").asInt(), 1);
  EXPECT_EQ(s.at("std_ms").asDouble(), 0.0);
  for (const char* k : {"median_ms", "p95_ms", "p99_ms", "best_ms", "hist_lo"})
    EXPECT_EQ(s.at(k).asDouble(), 0.004 * 1000) << k;
  EXPECT_EQ(s.at("hist_hi").asDouble(), 4.0 + std::max(4.0 * 0.01, 0.001));
  EXPECT_EQ(ks::pyJsonDumps(s.at("lat_hist")),
            "[1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, "
            "0.0, 0.0, 0.0, 0.0, 0.0]");
  EXPECT_EQ(s.at("sustain_pct").asDouble(), 100.0);
  EXPECT_TRUE(s.at("timeline_ms").isNull());
  const auto bd = ks::burstAndDrift(V{0.004});
  EXPECT_EQ(bd.burstMs, 4.0);
  EXPECT_EQ(bd.drift, 1.0);
}

TEST(LatencyStats, TimelineSegments) {
  EXPECT_TRUE(ks::latencyStats(V{0.001, 0.002, 0.003}).at("timeline_ms").isNull());
  EXPECT_EQ(ks::pyJsonDumps(ks::latencyStats(V{0.001, 0.002, 0.003, 0.00012345}).at("timeline_ms")),
            "[1.0, 2.0, 3.0, 0.1234]");
  V hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back(0.001 * (1 + i % 7));
  const Json t = ks::latencyStats(hundred).at("timeline_ms");
  ASSERT_EQ(t.size(), 40u);
  EXPECT_EQ(t[0].asDouble(), 2.0);   // samples 0..2: 1, 2, 3 ms
  EXPECT_EQ(t[39].asDouble(), 1.5);  // samples 98, 99: 1, 2 ms
}

TEST(LatencyStats, SlowingDownLowersSustain) {
  V v;
  for (int i = 0; i < 30; ++i) v.push_back(0.002 + 0.0001 * i);
  const double sustain = ks::latencyStats(v).at("sustain_pct").asDouble();
  EXPECT_LT(sustain, 100.0);
  EXPECT_GT(sustain, 50.0);
}

TEST(LatencyStats, BurstAndDriftWindows) {
  // 0.1 s samples: the first four start before 0.4 s; every third sample closes a window.
  V v(6, 0.1);
  v.insert(v.end(), 3, 0.2);  // a window [0.2, 0.2], then a short [0.2] that is dropped
  const auto bd = ks::burstAndDrift(v);
  EXPECT_EQ(bd.burstMs, 100.0);
  EXPECT_EQ(bd.drift, 2.0);
  // shorter than 0.5 s: at most one window, so no drift
  EXPECT_EQ(ks::burstAndDrift(V(40, 0.01)).drift, 1.0);
  EXPECT_EQ(ks::burstAndDrift(V(40, 0.01)).burstMs, 10.0);
}

TEST(LatencyStats, EmptySamples) {
  EXPECT_THROW(ks::latencyStats(V{}), std::invalid_argument);
  const auto bd = ks::burstAndDrift(V{});
  EXPECT_TRUE(std::isnan(bd.burstMs));
  EXPECT_EQ(bd.drift, 1.0);
}

TEST(LatencyStats, ZeroSamplesGiveInfiniteRateAsFloat64Does) {
  // The reference divides by np.float64(0.0): inf, which Python's JSON writer prints as Infinity.
  const Json s = ks::latencyStats(V(5, 0.0));
  EXPECT_EQ(ks::pyJsonDumps(s.at("ips")), "Infinity");
  EXPECT_EQ(s.at("sustain_pct").asDouble(), 100.0);
  EXPECT_EQ(s.at("hist_hi").asDouble(), 0.001);
  EXPECT_EQ(s.at("lat_hist")[0].asDouble(), 1.0);
}

TEST(LatencyStats, NonFiniteSamplesNeverBreakTheSummary) {
  struct Case {
    const char* name;
    V samples;
    bool hasHistogram;
  } cases[] = {
      {"NaN sample", {0.001, kNaN, 0.002, 0.003}, false},
      {"all infinite", {kInf, kInf}, false},
      {"one infinite among many", V(1000, 0.001), true},
  };
  cases[2].samples[100] = kInf;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json s;
    ASSERT_NO_THROW(s = ks::latencyStats(c.samples));
    EXPECT_EQ(s.size(), 13u);
    EXPECT_EQ(s.at("lat_hist").isArray(), c.hasHistogram);
    EXPECT_NO_THROW(ks::pyJsonDumps(s));
    EXPECT_NO_THROW(ks::burstAndDrift(c.samples));
  }
  // the infinite sample is clipped into the top bin
  const Json s = ks::latencyStats(cases[2].samples);
  EXPECT_EQ(ks::pyJsonDumps(s.at("avg_ms")), "Infinity");
  EXPECT_EQ(s.at("hist_hi").asDouble(), 1.0 + std::max(1.0 * 0.01, 0.001));
  EXPECT_EQ(s.at("lat_hist")[0].asDouble(), 1.0);
  EXPECT_EQ(s.at("lat_hist")[23].asDouble(), 0.001);  // round(1 / 999, 3)
}

}  // namespace
