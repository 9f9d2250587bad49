/*
 * Checks a scope guard that runs its close function once and lets that function's exception out
 * only when closed by hand.
 */
#include "core/worker/close_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ks {
namespace {

TEST(CloseGuard, ClosesOnceWhetherClosedByHandOrByLeavingTheScope) {
  int closes = 0;
  {
    CloseGuard guard([&] { ++closes; });
    guard.close();
    guard.close();
  }
  EXPECT_EQ(closes, 1);
  {
    CloseGuard guard([&] { ++closes; });
  }
  EXPECT_EQ(closes, 2);
}

TEST(CloseGuard, AFailedCloseShowsByHandButNeverReplacesTheErrorInFlight) {
  CloseGuard byHand([] { throw std::runtime_error("close failed"); });
  EXPECT_THROW(byHand.close(), std::runtime_error);
  try {
    // The logic_error unwinds the stack through this guard. An exception leaving its destructor at
    // that moment would end the program through std::terminate.
    CloseGuard unwinding([] { throw std::runtime_error("close failed"); });
    throw std::logic_error("the run failed");
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "the run failed");
  }
}

}  // namespace
}  // namespace ks
