/*
 * Implements the shared stopwatch on std::chrono::steady_clock, so readings never go backwards
 * when the system time is changed.
 */
#include "core/measure/harness_clock.h"

#include <chrono>
#include <thread>

namespace ks {

namespace {

class SteadyClock : public HarnessClock {
 public:
  double now() override {
    using Clock = std::chrono::steady_clock;
    // Set before the second clock read, so the first result is about zero and never negative.
    static const Clock::time_point start = Clock::now();
    const auto ticks = (Clock::now() - start).count();
    constexpr double ticksPerSecond = static_cast<double>(Clock::period::den) / Clock::period::num;
    return static_cast<double>(ticks) / ticksPerSecond;
  }
  void sleepMs(int64_t milliseconds) override {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
};

}  // namespace

HarnessClock& HarnessClock::steady() {
  static SteadyClock clock;
  return clock;
}

}  // namespace ks
