/*
 * Checks how a step's repeated attempts are planned and merged: the measure settings an attempt
 * gets, which steps need no further attempt after the first, how finished attempts are combined,
 * and when a step may stop early. Steps and statistics come from the fixture's makeStep and
 * statsWith, so nothing is really measured. For settles, one callback gives the attempts of a plan
 * index and another tells whether that index is settled already. Its answer maps plan indices to
 * the reason text.
 */
#include "core/driver/step_attempts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "core/attempt/attempt_rules.h"

#include "core/driver/driver_fixture.h"

namespace {

using kstest::makeStep;
using kstest::statsWith;

// The three durations differ (3.0, 2.0, 1.0), so an expected minSeconds shows which setting was
// picked. minIters and warmupIters lie above the 10 and 3 expected for peak steps, so the cut is
// visible.
ks::RunConfig runConfig() {
  ks::RunConfig c;
  c.measure.minSeconds = 3.0;
  c.measure.minIters = 50;
  c.measure.warmupIters = 10;
  c.measure.probes = "standard";
  c.measure.eval = true;
  c.repeatSeconds = 2.0;
  c.networkSeconds = 1.0;
  return c;
}

TEST(AttemptConfig, PeakStepsAreCutDownInEveryAttempt) {
  for (int64_t repeats : {1, 3}) {
    for (int64_t pass : {0, 1, 2}) {
      ks::MeasureConfig cfg = ks::attemptConfig(runConfig(), makeStep("peak", "peak", "cpu", repeats), pass);
      EXPECT_EQ(cfg.minIters, 10);
      EXPECT_EQ(cfg.warmupIters, 3);
      EXPECT_EQ(cfg.probes, "none");
      // repeatSeconds (2.0) applies only when the step has several attempts; a single attempt
      // keeps the measure's own 3.0.
      EXPECT_DOUBLE_EQ(cfg.minSeconds, repeats > 1 ? 2.0 : 3.0);
      EXPECT_EQ(cfg.maxIters, runConfig().measure.maxIters);
    }
  }
}

TEST(AttemptConfig, NetworkAttempts) {
  struct Case {
    int64_t repeats, pass;
    double minSeconds;
    std::string probes;
    bool eval;
  } cases[] = {
      {1, 0, 3.0, "standard", true},  // a single attempt keeps the run's settings
      {3, 0, 1.0, "standard", true},  // the first of several: shorter, probes and eval kept
      {3, 1, 1.0, "none", false},
      {3, 2, 1.0, "none", false},
  };
  // Unlike peak steps, network steps keep the run's iteration counts in every pass; repeats only
  // shorten the time, and passes after pass 0 also drop probes and eval.
  for (const Case& c : cases) {
    ks::MeasureConfig cfg = ks::attemptConfig(runConfig(), makeStep("net", "network", "cpu", c.repeats), c.pass);
    EXPECT_DOUBLE_EQ(cfg.minSeconds, c.minSeconds) << c.repeats << "/" << c.pass;
    EXPECT_EQ(cfg.probes, c.probes);
    EXPECT_EQ(cfg.eval, c.eval);
    EXPECT_EQ(cfg.minIters, 50);
    EXPECT_EQ(cfg.warmupIters, 10);
  }
}

TEST(Settles, TextsWordForWord) {
  EXPECT_EQ(ks::networkSettledWhy(), "not repeated: attempt 1 was under 85% of this network's best variant on this engine");
  EXPECT_STREQ(ks::kPeakSettledWhy, "not repeated: attempt 1 was under 90% of this engine's best peak configuration");
}

// Runs settles over steps with one attempt-1 figure each.
std::map<int64_t, std::string> settled(const std::vector<ks::Step>& plan, const std::vector<double>& figs,
                                       const std::string& key) {
  // Element i holds the attempts of plan step i. The vector is filled before settles runs, because
  // the callback returns pointers into it and later growth would invalidate them.
  std::vector<std::vector<ks::Json>> attempts;
  for (double f : figs) attempts.push_back({statsWith(key, f)});
  auto out = ks::settles(
      plan, [&](int64_t i) { return &attempts[static_cast<size_t>(i)]; }, [](int64_t) { return false; });
  return {out.begin(), out.end()};
}

TEST(Settles, NetworkVariantsUnderEightyFivePercentOfTheBest) {
  // The limit is strict: with a best of 100, a figure of 84 settles the step and exactly 85 does
  // not.
  for (auto [fig, expectSettled] : {std::pair{84.0, true}, std::pair{85.0, false}}) {
    std::vector<ks::Step> plan = {makeStep("net", "network", "cpu"), makeStep("net", "network", "cpu")};
    auto out = settled(plan, {100.0, fig}, "ips");
    EXPECT_EQ(out.count(1), expectSettled ? 1u : 0u) << fig;
    EXPECT_EQ(out.count(0), 0u);
    if (expectSettled) {
      EXPECT_EQ(out[1], ks::networkSettledWhy());
    }
  }
}

TEST(Settles, PeakGroupsPerEngineAndTier) {
  std::vector<ks::Step> plan = {
      makeStep("p1", "peak", "cpu"), makeStep("p2", "peak", "cpu"),               // same engine
      makeStep("pl", "peak", "cpu", 3, "large"),                                  // large tier apart
      makeStep("p3", "peak", "gpu0"),                                             // other engine
      makeStep("p4", "peak", "cpu", 1),                                           // one attempt: a best only
  };
  // With a cpu best of 200 the limit is 180, so 100 and 89 both settle; against a best of 100 only
  // 89 would. Steps 2 and 3 have just 10 but each is the best of its own group, so they stay.
  auto out = settled(plan, {100.0, 89.0, 10.0, 10.0, 200.0}, "tops");
  // The repeats-1 step raises the cpu best to 200 but is never named itself.
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], ks::kPeakSettledWhy);
  EXPECT_EQ(out[1], ks::kPeakSettledWhy);
  EXPECT_EQ(out.count(2), 0u);
  EXPECT_EQ(out.count(3), 0u);
  EXPECT_EQ(out.count(4), 0u);
}

TEST(Settles, SkipsSettledStepsAndNaN) {
  std::vector<ks::Step> plan = {makeStep("p1", "peak", "cpu"), makeStep("p2", "peak", "cpu"),
                                makeStep("p3", "peak", "cpu")};
  // If the 1000 of step 0 counted as the best, the limit would be 900 and step 2 would be settled.
  std::vector<std::vector<ks::Json>> attempts = {{statsWith("tops", 1000.0)},
                                                 {statsWith("tops", std::nan(""))},
                                                 {statsWith("tops", 10.0)}};
  // Step 0 settled already: it sets no best, so step 2 (10 of a best of 10) stays; NaN never settles.
  auto out = ks::settles(
      plan, [&](int64_t i) { return &attempts[static_cast<size_t>(i)]; }, [](int64_t i) { return i == 0; });
  EXPECT_TRUE(out.empty());
}

TEST(Combine, PeakKeepsTheFasterHalfAndCountsCrashes) {
  ks::Step peak = makeStep("p", "peak", "cpu");
  std::vector<ks::Json> three = {statsWith("tops", 10.0), statsWith("tops", 30.0), statsWith("tops", 20.0)};
  ks::Json c3 = *ks::combineStep(peak, three, 0);
  // The 2 fastest (30, 20) are kept: their per-attempt list names 2 attempts kept.
  std::vector<ks::Json> two = {three[1], three[2]};
  EXPECT_EQ(c3, *ks::combineAttempts(three, 2));
  // Two finished attempts and one crash count as three, and half of three rounds up to 2, so both
  // are kept. Without the crash the faster half of two would be 1.
  EXPECT_EQ(*ks::combineStep(peak, two, 1), *ks::combineAttempts(two, 2));
  // With no finished attempt there is nothing to combine, so the result is empty rather than a set
  // of blank statistics.
  EXPECT_FALSE(ks::combineStep(peak, {}, 0).has_value());
  ks::Step net = makeStep("n", "network", "cpu");
  // The faster-half rule is for peak steps; a network step is combined without a keep count.
  EXPECT_EQ(*ks::combineStep(net, three, 0), *ks::combineAttempts(three));
}

TEST(Early, OnlyRightAfterTheMinimumAndWithoutACrash) {
  // Five attempts are allowed with a minimum of 2, and the two figures differ by only 0.5%, so
  // stopping after attempt 2 is possible.
  ks::Step s = makeStep("n", "network", "cpu", 5, "standard", 2);
  std::vector<ks::Json> agree = {statsWith("ips", 100.0), statsWith("ips", 100.5)};
  EXPECT_TRUE(ks::early(s, 2, agree, {}));
  EXPECT_FALSE(ks::early(s, 1, agree, {}));
  EXPECT_FALSE(ks::early(s, 3, agree, {}));
  EXPECT_FALSE(ks::early(s, std::nullopt, agree, {}));
  EXPECT_FALSE(ks::early(s, 2, agree, {2}));  // a crash within the minimum
  // Attempt numbers count from 1, so a crash in attempt 3 lies past the minimum of 2 and does not
  // block the stop.
  EXPECT_TRUE(ks::early(s, 2, agree, {3}));
  // Figures of 100 and 120 are too far apart to count as agreeing.
  EXPECT_FALSE(ks::early(s, 2, {statsWith("ips", 100.0), statsWith("ips", 120.0)}, {}));
  // The minimum equals the number of repeats, so no attempt is left to save.
  ks::Step noRoom = makeStep("n", "network", "cpu", 2, "standard", 2);
  EXPECT_FALSE(ks::early(noRoom, 2, agree, {}));
}

}  // namespace
