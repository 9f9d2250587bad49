// A Motion ticker driven by hand, and the host parts that make one: no real time anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app/ui/motion.h"

namespace kstest {

struct HandTicker : ks::app::MotionTicker {
  bool active = false;
  int starts = 0;
  std::function<void(int64_t)> onTick;
  void start() override {
    active = true;
    ++starts;
  }
  void stop() override { active = false; }
  bool isActive() const override { return active; }
};

// A ticker maker that hands out HandTickers and points *made (when given) at the latest.
inline auto handTickers(HandTicker** made) {
  return [made](std::function<void(int64_t)> onTick) -> std::unique_ptr<ks::app::MotionTicker> {
    auto t = std::make_unique<HandTicker>();
    t->onTick = std::move(onTick);
    if (made) *made = t.get();
    return t;
  };
}

// A host on hand tickers: never inside a frame, after-frame work runs at once, a fixed random source.
inline ks::app::MotionHost handHost(HandTicker** made, double random = 0.5) {
  return {handTickers(made), [random] { return random; }, [] { return false; }, [](std::function<void()> fn) { fn(); }};
}

}  // namespace kstest
