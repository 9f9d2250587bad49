/*
 * Runs a table of JSON entries through ks::peakEligible, whose answer turns on a true gate, a
 * present tops, no skip, no false validated flag and, for the gpu and npu roles, a high enough
 * accel_pct.
 */
#include <gtest/gtest.h>

#include "core/results/eligibility.h"

using ks::Json;

TEST(PeakEligible, Rules) {
  struct Case {
    const char* what;
    const char* entry;
    bool expected;
  };
  // The last three rows bracket the placement rule: 90 passes, 89.9 fails, and a gpu entry with no
  // placement fails too. The cpu rows carry no placement and can still pass.
  const Case cases[] = {
      {"cpu with gate true", R"({"role": "cpu", "stats": {"ips": 2, "tops": 1.5, "gate_pass": true}})", true},
      {"gate null", R"({"role": "cpu", "stats": {"ips": 2, "tops": 1.5, "gate_pass": null}})", false},
      {"no tops", R"({"role": "cpu", "stats": {"ips": 2, "tops": null, "gate_pass": true}})", false},
      {"skipped", R"({"role": "cpu", "skipped": "x", "stats": {"ips": 2, "tops": 1, "gate_pass": true}})", false},
      {"validated false", R"({"role": "cpu", "validated": false, "stats": {"ips": 2, "tops": 1, "gate_pass": true}})",
       false},
      {"optimized division counts",
       R"({"role": "cpu", "division": "optimized", "stats": {"ips": 2, "tops": 1, "gate_pass": true}})", true},
      {"npu at 90", R"({"role": "npu", "stats": {"ips": 2, "tops": 1, "gate_pass": true, "placement": {"accel_pct": 90}}})",
       true},
      {"gpu at 89.9",
       R"({"role": "gpu", "stats": {"ips": 2, "tops": 1, "gate_pass": true, "placement": {"accel_pct": 89.9}}})", false},
      {"gpu without placement", R"({"role": "gpu", "stats": {"ips": 2, "tops": 1, "gate_pass": true}})", false},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
  for (const Case& c : cases) EXPECT_EQ(ks::peakEligible(Json::parse(c.entry)), c.expected) << c.what;
}
