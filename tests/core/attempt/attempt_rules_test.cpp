// Settling early and combining attempts. Expected figures are Python 3.11 output, e.g.
//   /usr/bin/python3 -c "print(repr(103/90-1), repr(2*1.4826/99), repr(5*1.4826/15))"
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/attempt/attempt_rules.h"
#include "core/json/py_json.h"

namespace {

using ks::Json;
using V = std::vector<double>;

TEST(AttemptRules, Agrees) {
  struct Case {
    V values;
    bool want;
  } cases[] = {
      {{100, 101, 102}, true},   // spread 2 / 101
      {{100, 103}, false},       // 3 / 101.5
      {{100, 102}, true},        // exactly 2 %: 2 / 101 < 0.02
      {{50}, true},              // one value has no spread
      {{}, false},
      {{0, 0, 0}, false},        // median not above 0
      {{-5, -5}, false},
      {{100, std::numeric_limits<double>::infinity(), 100}, false},
      {{100, std::numeric_limits<double>::quiet_NaN(), 100}, false},
  };
  for (const auto& c : cases) {
    std::string label;
    for (double v : c.values) label += std::to_string(v) + " ";
    EXPECT_EQ(ks::agrees(c.values), c.want) << label;
  }
}

TEST(AttemptRules, Fastest) {
  EXPECT_EQ(ks::fastest(V{5, 1, 4, 2}, 2), (V{4, 5}));
  EXPECT_EQ(ks::fastest(V{5, 1}, 7), (V{1, 5}));
  EXPECT_EQ(ks::fastest(V{5, 1}, 0), V{});
}

TEST(AttemptRules, SettlesEarly) {
  struct Case {
    const char* kind;
    V values;
    bool problem;
    bool want;
  } cases[] = {
      {"network", {100, 101}, false, false},                 // fewer than the minimum
      {"network", {100, 101, 102}, false, true},             // exactly the minimum, agreeing
      {"network", {100, 101, 102, 101}, false, false},       // never after the minimum
      {"network", {100, 101, 110}, false, false},            // not agreeing
      {"network", {100, 101, 102}, true, false},             // a crash among the first attempts
      {"peak", {50, 100, 101, 99, 100}, false, true},        // the three fastest agree
      {"peak", {50, 100, 101, 99, 100}, true, false},
      {"peak", {100, 101, 102}, false, false},               // peak minimum is 5
      {"peak", {50, 60, 70, 100, 101}, false, false},        // three fastest are 70, 100, 101
  };
  for (const auto& c : cases) {
    std::string label = std::string(c.kind) + (c.problem ? " with problem:" : ":");
    for (double v : c.values) label += " " + std::to_string(v);
    EXPECT_EQ(ks::settlesEarly(c.kind, c.values, c.problem, 3, 5), c.want) << label;
  }
}

Json attempt(double ips, double medianMs, Json extra = Json::object()) {
  Json a = Json::object({{"load_s", 0.5},
                         {"warmup_s", 0.1},
                         {"ips", ips},
                         {"median_ms", medianMs},
                         {"p95_ms", medianMs * 2},
                         {"drift", 1.0},
                         {"gate_pass", true},
                         {"loop_s", 2.0},
                         {"_raw_output", "x"}});
  for (const auto& [k, v] : extra.asObject()) a.set(k, v);
  return a;
}

TEST(CombineAttempts, NoneAndOne) {
  EXPECT_FALSE(ks::combineAttempts({}).has_value());
  auto one = ks::combineAttempts({attempt(10, 5, Json::object({{"attempt_s", 3.0}}))});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(ks::pyJsonDumps(*one),
            "{\"load_s\": 0.5, \"ips\": 10.0, \"median_ms\": 5.0, \"p95_ms\": 10.0, \"drift\": 1.0, "
            "\"gate_pass\": true, \"attempts\": [{\"ips\": 10.0, \"median_ms\": 5.0, \"drift\": 1.0, "
            "\"sustain_pct\": null}]}");
  // a lone attempt needs no numeric ips
  EXPECT_TRUE(ks::combineAttempts({Json::object({{"error", "x"}})}).has_value());
}

TEST(CombineAttempts, TwoAttemptsTakeTheSlowerAsRepresentative) {
  auto c = *ks::combineAttempts({attempt(20, 1, Json::object({{"tops", 2.0}, {"note", "first"}})),
                                 attempt(10, 2, Json::object({{"tops", 1.0}, {"note", "second"}}))});
  EXPECT_EQ(c.at("ips").asDouble(), 10.0);
  EXPECT_EQ(c.at("median_ms").asDouble(), 2.0);
  EXPECT_EQ(c.at("p95_ms").asDouble(), 4.0);
  EXPECT_EQ(c.at("tops").asDouble(), 1.0);
  EXPECT_EQ(c.at("note").asString(), "first");  // not a figure: stays as the first attempt had it
  EXPECT_EQ(c.at("repeat_spread").asDouble(), 1.0);
  EXPECT_EQ(c.at("repeat_cv").asDouble(), 0.4942);  // 5 * 1.4826 / 15
  EXPECT_FALSE(c.contains("counted"));
  // keys of the first attempt keep their place, new ones go to the end, phase keys are gone
  EXPECT_EQ(c.asObject().keys(),
            (std::vector<std::string>{"load_s", "ips", "median_ms", "p95_ms", "drift", "gate_pass", "tops",
                                      "note", "repeat_spread", "repeat_cv", "attempts"}));
  EXPECT_EQ(ks::pyJsonDumps(c.at("attempts")),
            "[{\"ips\": 20.0, \"median_ms\": 1.0, \"drift\": 1.0, \"sustain_pct\": null}, "
            "{\"ips\": 10.0, \"median_ms\": 2.0, \"drift\": 1.0, \"sustain_pct\": null}]");
}

TEST(CombineAttempts, CountedKeepsTheFastest) {
  const V ips{90, 100, 95, 102, 99, 101, 98, 97, 103};
  std::vector<Json> attempts;
  for (size_t i = 0; i < ips.size(); ++i) attempts.push_back(attempt(ips[i], static_cast<double>(i)));
  auto c = *ks::combineAttempts(attempts, 5);
  // five fastest: 99, 100, 101, 102, 103; the third of them is attempt 6 (ips 101)
  EXPECT_EQ(c.at("ips").asDouble(), 101.0);
  EXPECT_EQ(c.at("median_ms").asDouble(), 5.0);
  EXPECT_EQ(c.at("counted").asInt(), 5);
  EXPECT_EQ(c.at("repeat_spread").asDouble(), 0.14444444444444438);  // 103 / 90 - 1, over all nine
  EXPECT_EQ(c.at("repeat_cv").asDouble(), 0.02995151515151515);      // 2 * 1.4826 / 99
  EXPECT_EQ(c.at("attempts").size(), 9u);

  // an even kept count takes the slower of the two middle attempts; more than there are keeps all
  EXPECT_EQ(ks::combineAttempts(attempts, 4)->at("ips").asDouble(), 101.0);  // 100, 101, 102, 103
  auto all = *ks::combineAttempts(attempts, 20);
  EXPECT_EQ(all.at("counted").asInt(), 9);
  EXPECT_EQ(all.at("ips").asDouble(), 99.0);
  EXPECT_THROW(ks::combineAttempts(attempts, 0), std::invalid_argument);
}

TEST(CombineAttempts, EqualRatesKeepAttemptOrder) {
  auto c = *ks::combineAttempts({attempt(10, 1), attempt(10, 2), attempt(10, 3), attempt(10, 4)});
  EXPECT_EQ(c.at("median_ms").asDouble(), 2.0);  // index (4 - 1) / 2 = 1 of the stable order
  EXPECT_EQ(c.at("repeat_spread").asDouble(), 0.0);
  EXPECT_EQ(c.at("repeat_cv").asDouble(), 0.0);
}

TEST(CombineAttempts, TimedChecksDowngradeTheGates) {
  auto checks = [](std::vector<Json> values) {
    std::vector<Json> attempts;
    for (size_t i = 0; i < values.size(); ++i) {
      Json a = attempt(10.0 + static_cast<double>(i), 1);
      if (!values[i].isString()) a.set("timed_check", values[i]);  // a text marks "key absent"
      attempts.push_back(a);
    }
    return *ks::combineAttempts(attempts);
  };
  Json bad = checks({true, nullptr, false});
  EXPECT_EQ(bad.at("timed_check"), Json(false));
  EXPECT_EQ(bad.at("gate_pass"), Json(false));
  EXPECT_EQ(bad.at("gate_pass_strict"), Json(false));
  Json good = checks({true, nullptr, "absent"});
  EXPECT_EQ(good.at("timed_check"), Json(true));
  EXPECT_EQ(good.at("gate_pass"), Json(true));
  EXPECT_FALSE(good.contains("gate_pass_strict"));
  Json none = checks({nullptr, "absent"});
  EXPECT_TRUE(none.at("timed_check").isNull());
  EXPECT_EQ(none.at("gate_pass"), Json(true));
}

TEST(CombineAttempts, ZeroRates) {
  // A zero rate makes the spread infinite (float64 division, written Infinity); with all rates zero
  // there is no spread and no coefficient of variation.
  auto c = *ks::combineAttempts({attempt(0, 1), attempt(8, 1), attempt(9, 1)});
  EXPECT_EQ(ks::pyJsonDumps(c.at("repeat_spread")), "Infinity");
  EXPECT_EQ(c.at("repeat_cv").asDouble(), 1.4826 / 8);
  auto z = *ks::combineAttempts({attempt(0, 1), attempt(0, 1)});
  EXPECT_TRUE(z.at("repeat_spread").isNull());
  EXPECT_TRUE(z.at("repeat_cv").isNull());
}

TEST(CombineAttempts, MissingRateFailsWithTypeError) {
  Json noIps = Json::object({{"error", "boom"}});
  EXPECT_THROW(ks::combineAttempts({attempt(1, 1), noIps}), ks::JsonTypeError);
  EXPECT_THROW(ks::combineAttempts({attempt(1, 1), attempt(2, 1, Json::object({{"ips", "fast"}}))}),
               ks::JsonTypeError);
  EXPECT_THROW(ks::combineAttempts({attempt(1, 1), Json(3)}), ks::JsonTypeError);
}

}  // namespace
