// A clock that moves only when told: by its own sleeps and by what a test or a double adds to `t`.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/measure/clock.h"

namespace ks::test {

class VirtualClock : public Clock {
 public:
  explicit VirtualClock(double start = 100.0) : t(start) {}
  double now() override { return t; }
  void sleep(double seconds) override {
    sleeps.push_back(seconds);
    t += seconds;
    idle += seconds;
  }
  // The sleeps so far in whole milliseconds.
  std::vector<int64_t> sleepsMs() const {
    std::vector<int64_t> ms;
    for (double s : sleeps) ms.push_back(std::llround(s * 1000.0));
    return ms;
  }

  double t;
  double idle = 0.0;           // seconds slept since a double last cleared it
  std::vector<double> sleeps;  // each sleep asked for, in seconds
};

}  // namespace ks::test
