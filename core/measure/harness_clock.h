// The monotonic clock of one attempt's phase times and probe idling. Tests hand in a virtual clock so
// figures that depend on elapsed time stay deterministic.
#pragma once

#include <cstdint>

namespace ks {

class HarnessClock {
 public:
  virtual ~HarnessClock() = default;
  // Seconds on a monotonic clock.
  virtual double now() = 0;
  virtual void sleepMs(int64_t milliseconds) = 0;

  // The process-wide stopwatch, started the first time it is read.
  static HarnessClock& steady();
};

}  // namespace ks
