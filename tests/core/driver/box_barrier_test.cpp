/*
 * Checks how cards that arm at a barrier get one shared measuring window: arm() blocks until the
 * expected number has arrived, and the last arrival sets the window from the clock.
 */
#include "core/driver/box_barrier.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(BoxBarrier, TheLastArrivalFixesOneWindowForAll) {
  int64_t clock = 1'000'000;
  ks::BoxBarrier barrier(3, 5.0, [&] { return clock; });
  ks::BoxWindow a, b;
  std::thread first([&] { a = barrier.arm(); });
  std::thread second([&] { b = barrier.arm(); });
  while (barrier.arrived() < 2) std::this_thread::yield();
  EXPECT_FALSE(barrier.window().has_value());
  clock = 2'000'000;
  barrier.arrive();  // a card whose job ended before it armed
  first.join();
  second.join();
  // The last arrival reads 2'000'000, the start comes 500'000 later, and 5.0 s make the end
  // 7'500'000.
  EXPECT_EQ(a, (ks::BoxWindow{2'500'000, 7'500'000}));
  EXPECT_EQ(b, a);
  clock = 9'000'000;
  barrier.arrive();  // late arrivals change nothing
  EXPECT_EQ(*barrier.window(), a);
}

TEST(BoxBarrier, WindowLengthIsRoundedToWholeMicroseconds) {
  ks::BoxBarrier barrier(1, 0.0000025, [] { return int64_t{0}; });
  EXPECT_EQ(barrier.arm(), (ks::BoxWindow{500'000, 500'002}));  // 2.5 rounds to even
}

}  // namespace
