/*
 * Counts arrivals under one mutex and, at the last expected one, fixes a single start and end that
 * every waiter in arm() then receives.
 */
#include "core/driver/box_barrier.h"

#include <chrono>
#include <cmath>
#include <utility>

namespace ks {

BoxBarrier::BoxBarrier(int64_t cards, double windowSeconds, std::function<int64_t()> clock)
    : cards_(cards), windowSeconds_(windowSeconds), clock_(std::move(clock)) {}

void BoxBarrier::arriveLocked() {
  ++arrived_;
  // The window is set once: later arrivals still raise the count but cannot move it.
  if (arrived_ >= cards_ && !window_) {
    const int64_t start = clock_() + kBoxWindowLeadUs;
    window_ = BoxWindow{start, start + static_cast<int64_t>(std::nearbyint(windowSeconds_ * 1e6))};
    fixed_.notify_all();
  }
}

void BoxBarrier::arrive() {
  std::lock_guard lock(mutex_);
  arriveLocked();
}

BoxWindow BoxBarrier::arm() {
  std::unique_lock lock(mutex_);
  arriveLocked();
  // The predicate lets the last arriver, which has just fixed the window, pass without waiting.
  fixed_.wait(lock, [&] { return window_.has_value(); });
  return *window_;
}

int64_t BoxBarrier::arrived() const {
  std::lock_guard lock(mutex_);
  return arrived_;
}

std::optional<BoxWindow> BoxBarrier::window() const {
  std::lock_guard lock(mutex_);
  return window_;
}

}  // namespace ks
