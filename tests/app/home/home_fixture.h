// A Motion on a hand-driven ticker, and a small fixed plan for the chart.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/state/home_state.h"
#include "app/ui/motion.h"
#include "ui/engine.h"

namespace kstest {

struct HandTicker : ks::app::MotionTicker {
  bool active = false;
  std::function<void(int64_t)> onTick;
  void start() override { active = true; }
  void stop() override { active = false; }
  bool isActive() const override { return active; }
};

struct MotionRig {
  HandTicker* ticker = nullptr;
  std::unique_ptr<ks::app::Motion> motion;
  MotionRig() {
    ks::app::MotionHost host{[this](std::function<void(int64_t)> onTick) {
                               auto t = std::make_unique<HandTicker>();
                               t->onTick = std::move(onTick);
                               ticker = t.get();
                               return t;
                             },
                             [] { return 0.5; }, [] { return false; }, [](std::function<void()> fn) { fn(); }};
    motion = std::make_unique<ks::app::Motion>(host, ks::app::ksTokens(), 34);
  }
  ks::app::Motion& operator*() { return *motion; }
  // Runs the ticker to t seconds of its own time.
  void tickTo(double seconds) { if (ticker && ticker->active) ticker->onTick(int64_t(seconds * 1e6)); }
};

inline ks::app::HomeState twoRowsThreeUnits() {
  ks::app::HomeState s;
  s.rows = {{"peak", "Peak (matrix)"}, {"resnet", "ResNet-50"}};
  s.units = {{"cpu", "cpu", "", "CPU"}, {"gpu", "dgpu", "", "GPU"}, {"npu", "npu", "", "NPU"}};
  s.planned = true;
  return s;
}

}  // namespace kstest
