// KsFocusable and MeasureSize: the focus ring wrapper and the view that reports its child's size.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/engine.h"

namespace ks::app {

// Makes child a focus stop under key: Enter or Space call onActivate, and while the keyboard focus is
// on it a 2 px ring in the link colour with the given corner radius is drawn in front of it.
ksui::NodePtr ksFocusable(std::string key, std::function<void()> onActivate, ksui::NodePtr child, double radius);

// The remembered state of a MeasureSize, kept by its owner across rebuilds.
class MeasureSizeBox {
 public:
  std::function<void(ksui::Size)> onChange;  // a rebuilt MeasureSize replaces it without reporting
  // After each layout of the child; true when the size is new and must be reported.
  bool laidOut(ksui::Size size);
  std::optional<ksui::Size> last() const { return last_; }

 private:
  std::optional<ksui::Size> last_;
};

// Wraps child; box (owned by the caller's state) reports the child's size when it changes.
ksui::NodePtr measureSize(ksui::Engine& engine, std::shared_ptr<MeasureSizeBox> box,
                          std::function<void(ksui::Size)> onChange, ksui::NodePtr child);

}  // namespace ks::app
