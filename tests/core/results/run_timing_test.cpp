// The expected timing block comes from Python: /usr/bin/python3 tests/fixtures/make_scoring_fixtures.py
#include "core/results/run_timing.h"

#include <gtest/gtest.h>

#include "core/json/py_json.h"
#include "tests/core/scoring/scoring_fixture.h"

using ks::Json;

// Replays recorded attempts, each an array of engine, stats and seconds. Null stats are passed as
// a null pointer, which attempt() accepts. The phases are set before toJson, which receives the
// wall time.
TEST(RunTiming, GoldenBlock) {
  Json in = ks::test::scoringFixture("timing.input.json");
  ks::RunTiming t;
  for (const Json& a : in.at("attempts").asArray())
    t.attempt(a[0].asString(), a[1].isNull() ? nullptr : &a[1], a[2].asDouble());
  for (const auto& [k, v] : in.at("phases").asObject()) t.phases.set(k, v);
  EXPECT_EQ(ks::pyJsonDumps(t.toJson(in.at("wall").asDouble()), 1), ks::test::scoringFixtureText("timing.json"));
}

TEST(RunTiming, OtherTimeAndEmptyRuns) {
  ks::RunTiming t;
  Json stats = Json::object({{"load_s", 0.5}, {"warmup_s", 0.2}, {"loop_s", 2.0}, {"attempt_s", 9.0}});
  t.attempt("e", &stats, 3.0);
  // Of the 3.0 s, the listed phases explain 2.7. The 9.0 in `attempt_s` is not counted as a phase.
  EXPECT_EQ(t.byEngine().at("e").at("other_s"), Json(0.2999999999999998));  // Python: 3.0 - (0.5 + 0.2 + 2.0), unrounded
  t.attempt("e", &stats, 1.0);  // shorter than its phases: nothing negative
  t.attempt("e", nullptr, 4.0);
  EXPECT_EQ(t.byEngine().at("e").at("attempts"), Json(3));
  // The three attempts add about 0.3, then 0 and then the full 4.0, because without stats no
  // second can be assigned to a phase.
  EXPECT_EQ(t.byEngine().at("e").at("other_s"), Json(4.3));
  EXPECT_EQ(t.byEngine().at("e").asObject().keys(),
            (std::vector<std::string>{"attempts", "load_s", "warmup_s", "loop_s", "check_s", "eval_s", "placement_s",
                                      "probe_s", "other_s"}));

  ks::RunTiming empty;
  empty.phases.set("verify_s", 1.5);
  Json block = empty.toJson(10.0);
  EXPECT_EQ(block.at("by_engine"), Json::object());
  EXPECT_EQ(block.at("verify_s"), Json(1.5));
  EXPECT_EQ(block.at("by_phase").asObject().keys(),
            (std::vector<std::string>{"load_s", "warmup_s", "loop_s", "check_s", "eval_s", "placement_s", "probe_s",
                                      "other_s", "verify_s", "setup_s"}));
  // Setup is what the known phases leave of the wall time: 10.0 - 1.5.
  EXPECT_EQ(block.at("by_phase").at("setup_s"), Json(8.5));
  // A wall time shorter than the 1.5 s already recorded gives zero, not -0.5.
  EXPECT_EQ(empty.toJson(1.0).at("by_phase").at("setup_s"), Json(0.0));
}
