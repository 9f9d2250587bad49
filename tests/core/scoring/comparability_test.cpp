/*
 * Feeds small records, a quick flag and a suite to ks::comparability and compares the full list of
 * reasons against a comparable result. The second test calls the overloads that take a run
 * configuration, where the desktop variant adds a reason of its own.
 */
#include "core/scoring/comparability.h"

#include <gtest/gtest.h>

#include "core/model/run_config.h"
#include "core/model/suite.h"

using ks::Json;
using ks::ScoringSuite;
using ks::ScoringWorkload;

namespace {

// Only the first workload's last field follows evalSets. The second keeps false there, and the row
// "comparable" still expects no reason, so that workload needs no eval sets.
ScoringSuite suite(bool evalSets) {
  ScoringSuite s;
  s.workloads = {ScoringWorkload{"n", 1e9, std::nullopt, true, false, false, evalSets},
                 ScoringWorkload{"p", 1e12, std::nullopt, false, true, false, false}};
  return s;
}

// Scores that raise no objection: a headline is present and its peak is stable.
Json stableHeadline() {
  return Json::object({{"kestrum", Json::object({{"role", "gpu"}, {"stable", true}})}});
}

}  // namespace

TEST(Comparability, ReasonsInOrder) {
  struct Case {
    const char* what;
    Json record;
    bool quick;
    bool evalSets;
    bool largePeak;
    std::vector<std::string> reasons;
  };
  // Reasons are compared as ordered lists. A missing or null `pack_verified` counts as not
  // verified, and null scores count as having no peak. For `stable`, only false is an objection,
  // not null. A null `system` is read as not emulated.
  const Case cases[] = {
      {"comparable", Json::object({{"pack_verified", true}, {"scores", stableHeadline()}}), false, true, false, {}},
      {"quick, stopped, unverified", Json::object({{"stopped", true}, {"scores", nullptr}}), true, true, false,
       {"stopped", "quick run", "workload pack not verified", "no peak result with verified math"}},
      {"emulated, no eval sets, unstable",
       Json::object({{"system", Json::object({{"emulated", true}})},
                     {"pack_verified", true},
                     {"scores", Json::object({{"kestrum", Json::object({{"role", "gpu"}, {"stable", false}})}})}}),
       false, false, false,
       {"x64 build under emulation", "workload pack has no eval sets", "GPU peak unstable between attempts"}},
      {"stable null is no reason",
       Json::object({{"pack_verified", true},
                     {"scores", Json::object({{"kestrum", Json::object({{"role", "npu"}, {"stable", nullptr}})}})}}),
       false, true, false, {}},
      {"desktop large-batch reason after quick", Json::object({{"pack_verified", true}, {"scores", stableHeadline()}}),
       true, true, true, {"quick run", "large-batch peak on every GPU"}},
      {"pack_verified null, system null", Json::object({{"pack_verified", nullptr}, {"system", nullptr},
                                                        {"scores", stableHeadline()}}),
       false, true, false, {"workload pack not verified"}},
  };
  for (const Case& c : cases) {
    ks::Comparability v = ks::comparability(c.record, c.quick, suite(c.evalSets), c.largePeak);
    EXPECT_EQ(v.reasons, c.reasons) << c.what;
    // The flag must agree with the list: comparable exactly when there are no reasons.
    EXPECT_EQ(v.comparable, c.reasons.empty()) << c.what;
  }
}

TEST(Comparability, FromRunConfiguration) {
  ks::RunConfig config;
  config.quick = true;
  config.largePeak = true;
  ks::Suite suite;  // no scored workloads: nothing lacks an eval set
  Json record = Json::object({{"pack_verified", true}, {"scores", stableHeadline()}});
  // The same configuration has largePeak set, but only desktopComparability turns it into a
  // reason.
  EXPECT_EQ(ks::comparability(record, config, suite).reasons, std::vector<std::string>{"quick run"});
  EXPECT_EQ(ks::desktopComparability(record, config, suite).reasons,
            (std::vector<std::string>{"quick run", "large-batch peak on every GPU"}));
}
