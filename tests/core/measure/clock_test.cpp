/*
 * Checks waitSpaced on a virtual clock that records its sleeps, so slices, stop questions and idle
 * time can be compared without real waiting.
 */
#include "core/measure/clock.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/core/measure/virtual_clock.h"

namespace ks {
namespace {

TEST(WaitSpaced, SleepsInSlicesUntilTheSpacingHasPassed) {
  test::VirtualClock clock;
  double idle = 0.5;
  // The half second still missing is slept as two slices and added to the 0.5 already in idle.
  EXPECT_TRUE(waitSpaced(clock, 99.5, 1.0, 0.25, [] { return false; }, &idle));
  EXPECT_EQ(clock.sleeps, (std::vector<double>{0.25, 0.25}));
  EXPECT_DOUBLE_EQ(idle, 1.0);
}

TEST(WaitSpaced, NoWaitNoStopQuestionAndAStopEndsTheWait) {
  test::VirtualClock clock;
  int asked = 0;
  EXPECT_TRUE(waitSpaced(clock, 90.0, 10.0, 0.25, [&] { return ++asked > 0; }));
  EXPECT_EQ(asked, 0);
  // The third question says stop, after two sleeps.
  EXPECT_FALSE(waitSpaced(clock, 100.0, 10.0, 0.25, [&] { return ++asked >= 3; }));
  EXPECT_EQ(clock.sleeps.size(), 2u);
}

TEST(WaitSpaced, SleepsAreWholeMicrosecondsAndAtLeastOne) {
  test::VirtualClock clock;
  // 1.4 microseconds rounds to 1, and the 0.4 left is raised to 1.
  EXPECT_TRUE(waitSpaced(clock, 100.0, 0.0000014, 1.0, [] { return false; }));
  EXPECT_EQ(clock.sleeps, (std::vector<double>{0.000001, 0.000001}));
}

}  // namespace
}  // namespace ks
