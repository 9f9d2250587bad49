/*
 * Provides the real clock on top of the standard steady and system clocks, and a stoppable wait
 * that goes through the Clock interface alone and so also works on a virtual clock.
 */
#include "core/measure/clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace ks {

int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

class SystemClock : public Clock {
 public:
  double now() override {
    using Steady = std::chrono::steady_clock;
    static const Steady::time_point start = Steady::now();
    const auto ticks = (Steady::now() - start).count();
    constexpr double ticksPerSecond = static_cast<double>(Steady::period::den) / Steady::period::num;
    return static_cast<double>(ticks) / ticksPerSecond;
  }
  void sleep(double seconds) override {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::microseconds(std::llround(seconds * 1e6)));
  }
};

}  // namespace

Clock& Clock::system() {
  static SystemClock clock;
  return clock;
}

bool waitSpaced(Clock& clock, double since, double spacing, double slice, const std::function<bool()>& stopped,
                double* idle) {
  for (;;) {
    // Recomputed from the clock each round, so oversleeping does not add up. With spacing 1.0, 0.7
    // already passed and slice 0.2, it sleeps 0.2 and then 0.1.
    const double wait = spacing - (clock.now() - since);
    if (wait <= 0) return true;
    if (stopped()) return false;
    const double before = clock.now();
    // At least a microsecond, so that a wait of less than half of one still ends on a virtual clock.
    clock.sleep(std::max(1.0, std::round(std::min(wait, slice) * 1e6)) / 1e6);
    // Adds the time that really passed on the clock, not the time requested.
    if (idle) *idle += clock.now() - before;
  }
}

}  // namespace ks
