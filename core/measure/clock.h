// The one clock seam of measuring and driving: a monotonic clock, a sleep and the wall clock. Tests hand
// in a virtual clock so figures that depend on elapsed time stay deterministic.
#pragma once

#include <cstdint>
#include <functional>

namespace ks {

// Wall-clock microseconds since the Unix epoch.
int64_t nowUs();

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds on a monotonic clock.
  virtual double now() = 0;
  // Waits about that many seconds; nothing for zero or less.
  virtual void sleep(double seconds) = 0;
  // Wall-clock microseconds since the Unix epoch (box windows are agreed across processes in these).
  virtual int64_t wallUs() { return nowUs(); }

  // The process-wide clock; its monotonic seconds start the first time it is read.
  static Clock& system();
};

// Waits until `spacing` seconds have passed since `since` on the clock, in sleeps of at most `slice`
// seconds (whole microseconds); false as soon as `stopped` answers true while time remains. The seconds
// slept are added to *idle when given.
bool waitSpaced(Clock& clock, double since, double spacing, double slice, const std::function<bool()>& stopped,
                double* idle = nullptr);

}  // namespace ks
