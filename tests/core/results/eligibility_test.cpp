/*
 * Fixes which result entries count as eligible. A table runs each entry through three calls: the
 * standard rules, the strict gate and the "any" division. A second test covers residency, the
 * accelerator share read from an entry's placement, on which the GPU and NPU rows of the table
 * depend.
 */
#include "core/results/eligibility.h"

#include <gtest/gtest.h>

#include <cmath>

using ks::Json;

namespace {

// One entry with the answer expected from each of the three calls. The last two differ from the
// first in one argument each, so a row shows what that argument changes.
struct Case {
  const char* name;
  const char* entry;
  bool standard;  // eligible(entry)
  bool strict;    // eligible(entry, true)
  bool any;       // eligible(entry, false, "any")
};

}  // namespace

TEST(Eligible, Rules) {
  // The strict gate replaces the standard one and does not add to it: with gate_pass false and
  // gate_pass_strict true, only the strict call accepts. "any" lifts the division rule and nothing
  // else. For accelerators 50 is enough and 49.9 is not, true counts as 1.0 and so falls short,
  // and a missing placement is refused. NaN is accepted, so rewriting the limit as "at least 50"
  // would flip that row.
  const Case cases[] = {
      {"cpu passing", R"({"role": "cpu", "stats": {"ips": 10, "gate_pass": true, "gate_pass_strict": true}})",
       true, true, true},
      {"gate null counts, strict needs true", R"({"role": "cpu", "stats": {"ips": 10, "gate_pass": null}})",
       true, false, true},
      {"gate false", R"({"role": "cpu", "stats": {"ips": 10, "gate_pass": false, "gate_pass_strict": true}})",
       false, true, false},
      {"strict must be exactly true", R"({"role": "cpu", "stats": {"ips": 10, "gate_pass_strict": 1}})",
       true, false, true},
      {"skipped", R"({"role": "cpu", "skipped": "known runtime abort", "stats": {"ips": 10}})", false, false,
       false},
      {"no ips", R"({"role": "cpu", "stats": {"ips": 0}})", false, false, false},
      {"no stats", R"({"role": "cpu", "stats": null})", false, false, false},
      {"validated false", R"({"role": "cpu", "validated": false, "stats": {"ips": 1}})", false, false, false},
      {"validated absent", R"({"role": "cpu", "stats": {"ips": 1}})", true, false, true},
      {"optimized division", R"({"role": "cpu", "division": "optimized", "stats": {"ips": 1}})", false, false,
       true},
      {"division null", R"({"role": "cpu", "division": null, "stats": {"ips": 1}})", false, false, true},
      {"npu at 50", R"({"role": "npu", "stats": {"ips": 1, "placement": {"accel_pct": 50}}})", true, false,
       true},
      {"npu at 49.9", R"({"role": "npu", "stats": {"ips": 1, "placement": {"accel_pct": 49.9}}})", false,
       false, false},
      {"gpu without placement", R"({"role": "gpu", "stats": {"ips": 1}})", false, false, false},
      {"gpu accel true reads 1.0", R"({"role": "gpu", "stats": {"ips": 1, "placement": {"accel_pct": true}}})",
       false, false, false},
      {"gpu NaN residency", R"({"role": "gpu", "stats": {"ips": 1, "placement": {"accel_pct": NaN}}})", true,
       false, true},
  };
  for (const Case& c : cases) {
    Json entry = Json::parse(c.entry);
    EXPECT_EQ(ks::eligible(entry), c.standard) << c.name;
    EXPECT_EQ(ks::eligible(entry, true), c.strict) << c.name;
    EXPECT_EQ(ks::eligible(entry, false, "any"), c.any) << c.name;
  }
}

TEST(Eligible, Residency) {
  EXPECT_EQ(ks::residency(Json::parse(R"({"stats": {"placement": {"accel_pct": 75}}})")), 75.0);
  // Booleans are read as numbers, while the string "75" is not converted. An empty result means no
  // usable figure, which differs from a measured 0.0.
  EXPECT_EQ(ks::residency(Json::parse(R"({"stats": {"placement": {"accel_pct": false}}})")), 0.0);
  EXPECT_EQ(ks::residency(Json::parse(R"({"stats": {"placement": {"accel_pct": "75"}}})")), std::nullopt);
  EXPECT_EQ(ks::residency(Json::parse(R"({"stats": {"placement": null}})")), std::nullopt);
  EXPECT_EQ(ks::residency(Json::parse(R"({})")), std::nullopt);
}
