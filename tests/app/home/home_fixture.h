// A Motion on a hand-driven ticker, and an off-screen engine that paints one node and reads pixels back.
#pragma once

#include <cairo.h>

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

// Paints a node built fresh each frame into a w × h surface.
struct Canvas {
  ksui::Engine engine;
  Canvas(double w, double h, std::function<ksui::NodePtr()> build) {
    ksui::Media media;
    media.window = {w, h};
    engine.setMedia(media);
    engine.runApp([build](ksui::BuildContext&) { return build(); });
    engine.drawFrame(0);
  }
  ks::app::Color at(int x, int y) const {
    cairo_surface_flush(engine.surface());
    auto* row = cairo_image_surface_get_data(engine.surface()) + y * cairo_image_surface_get_stride(engine.surface());
    return ks::app::Color::rgb(reinterpret_cast<uint32_t*>(row)[x] & 0xFFFFFF);
  }
  void save(const std::string& name) const {
    cairo_surface_write_to_png(engine.surface(), (std::string(KS_TEST_BIN_DIR) + "/../" + name).c_str());
  }
};

inline ks::app::HomeState twoRowsThreeUnits() {
  ks::app::HomeState s;
  s.rows = {{"peak", "Peak (matrix)"}, {"resnet", "ResNet-50"}};
  s.units = {{"cpu", "cpu", "", "CPU"}, {"gpu", "dgpu", "", "GPU"}, {"npu", "npu", "", "NPU"}};
  s.planned = true;
  return s;
}

}  // namespace kstest
