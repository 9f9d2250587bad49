// The barrier that fixes one shared time window once every card of a box total is warmed up.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "core/measure/box_window.h"
#include "core/measure/clock.h"

namespace ks {

inline constexpr int64_t kBoxWindowLeadUs = 500000;  // the window opens this long after the last arrival

class BoxBarrier {
 public:
  BoxBarrier(int64_t cards, double windowSeconds, std::function<int64_t()> clock = nowUs);

  // Counts the caller as arrived and blocks until the window is fixed.
  BoxWindow arm();
  // Counts one card as arrived without waiting (a card whose job ended before it armed).
  void arrive();

  int64_t arrived() const;
  std::optional<BoxWindow> window() const;

 private:
  void arriveLocked();

  const int64_t cards_;
  const double windowSeconds_;
  const std::function<int64_t()> clock_;
  mutable std::mutex mutex_;
  std::condition_variable fixed_;
  int64_t arrived_ = 0;
  std::optional<BoxWindow> window_;
};

}  // namespace ks
