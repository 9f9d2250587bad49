/*
 * Turns a node into a focus stop, and reports a child's size once the frame that changed it has
 * ended. The size memory lives in a box that outlasts the nodes, so a rebuild alone causes no
 * report.
 */
#include "app/ui/focusable.h"

#include "app/ui/tokens.h"

namespace ks::app {

ksui::NodePtr ksFocusable(std::string key, std::function<void()> onActivate, ksui::NodePtr child, double radius) {
  child->key = std::move(key);
  child->focusable = true;
  child->onActivate = std::move(onActivate);
  child->focusRing = ksTokens().link;
  child->focusRadius = radius;
  return child;
}

// The first layout is always reported, since last_ starts empty.
bool MeasureSizeBox::laidOut(ksui::Size size) {
  if (last_ && *last_ == size) return false;
  last_ = size;
  return true;
}

ksui::NodePtr measureSize(ksui::Engine& engine, std::shared_ptr<MeasureSizeBox> box,
                          std::function<void(ksui::Size)> onChange, ksui::NodePtr child) {
  box->onChange = std::move(onChange);
  auto wrapper = ksui::box(std::move(child));
  ksui::FrameScheduler* scheduler = &engine.scheduler();
  // Reported at the end of the frame: a listener may change views, which must not happen mid-frame.
  wrapper->onLayout = [box, scheduler](ksui::Size s) {
    if (box->laidOut(s))
      scheduler->addPostFrameCallback([box, s] {
        // The listener is looked up when the callback runs, so one replaced by a rebuild in the
        // meantime is not called.
        if (box->onChange) box->onChange(s);
      });
  };
  return wrapper;
}

}  // namespace ks::app
