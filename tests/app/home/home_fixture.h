// A Motion on a hand-driven ticker, and a small fixed plan for the chart.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/state/home_state.h"
#include "app/ui/motion.h"
#include "tests/app/ui/hand_ticker.h"
#include "ui/engine.h"

namespace kstest {

struct MotionRig {
  HandTicker* ticker = nullptr;
  std::unique_ptr<ks::app::Motion> motion;
  MotionRig() {
    motion = std::make_unique<ks::app::Motion>(handHost(&ticker), ks::app::ksTokens(), 34);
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
