// The expected tables come from Python: /usr/bin/python3 tests/fixtures/make_scoring_fixtures.py
#include "core/views/run_time_view.h"

#include <gtest/gtest.h>

#include "tests/core/scoring/scoring_fixture.h"

using ks::Json;

// One record is rendered twice, first as loaded and then with wall_s set to 0 in place, which has
// an expected text of its own. The edit must therefore come after the first comparison.
TEST(RunTimeView, TableEqualsGolden) {
  Json record = ks::test::scoringFixture("run_time.input.json");
  std::optional<ks::RunTimeView> view = ks::runTimeView(record);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(ks::runTimeText(*view), ks::test::scoringFixtureText("run_time.txt"));
  record["timing"].set("wall_s", 0);
  EXPECT_EQ(ks::runTimeText(*ks::runTimeView(record)), ks::test::scoringFixtureText("run_time_no_wall.txt"));
}

TEST(RunTimeView, ViewFields) {
  Json record = ks::test::scoringFixture("run_time.input.json");
  ks::RunTimeView view = *ks::runTimeView(record);
  ASSERT_EQ(view.engines.size(), 4u);
  EXPECT_EQ(view.engines[0].attempts, 12);
  // The four terms add up to 63.8 s. EXPECT_DOUBLE_EQ allows for last-bit differences that depend
  // on the order of addition.
  EXPECT_DOUBLE_EQ(view.engines[0].seconds, 0.25 + 3.35 + 60.05 + 0.15);  // load included
  EXPECT_EQ(view.engines[0].loadSeconds, 0.25);
  EXPECT_EQ(view.engines[1].attempts, 3);  // 3.9 truncated
  EXPECT_EQ(view.engines[2].seconds, 0.0);
  EXPECT_EQ(view.phases.front().first, "pack check");
  EXPECT_EQ(view.phases.back().first, "ünïcode_s");  // unlabelled keys after labelled ones

  // Timing that is absent, empty or not an object gives no view, while wall_s alone is enough for
  // one. In that bare view the missing pack check prints as 0.0 and the engine table keeps its
  // header without rows.
  EXPECT_FALSE(ks::runTimeView(Json::object()).has_value());
  EXPECT_FALSE(ks::runTimeView(Json::object({{"timing", Json::object()}})).has_value());
  EXPECT_FALSE(ks::runTimeView(Json::object({{"timing", "soon"}})).has_value());
  ks::RunTimeView bare = *ks::runTimeView(Json::object({{"timing", Json::object({{"wall_s", 1.0}})}}));
  EXPECT_EQ(ks::runTimeText(bare),
            "  run time  1.0 s  (pack check 0.0 s)\n"
            "  engine                                     attempts  seconds   load s\n");
}

// The stored binary value decides, not the decimal spelling: 0.35 is stored just below its half
// and gives 0.3, while 0.05 is stored just above and gives 0.1. For 0.49999999999999994, adding
// 0.5 in double arithmetic would already round to 1.0, yet the right answer is 0.
TEST(RunTimeView, FixedDecimalsRoundHalfAwayOnTheExactValue) {
  struct Case {
    double x;
    int n;
    const char* text;
  };
  // Python: str(Decimal(x).quantize(Decimal("0.1"), rounding=ROUND_HALF_UP))
  for (const Case& c : {Case{0.25, 1, "0.3"}, Case{0.35, 1, "0.3"}, Case{0.05, 1, "0.1"}, Case{2.5, 0, "3"},
                        Case{-2.5, 0, "-3"}, Case{0.5, 0, "1"}, Case{0.49999999999999994, 0, "0"},
                        Case{1234.45, 1, "1234.5"}, Case{0.0, 1, "0.0"}, Case{99.95, 1, "100.0"}})
    EXPECT_EQ(ks::fixedHalfAway(c.x, c.n), c.text) << c.x;
}
