#include "app/ui/app_window.h"

#include <gio/gio.h>

#include <memory>
#include <stdexcept>

namespace ks::app {

namespace {
std::unique_ptr<WindowBehavior>& slot() {
  static std::unique_ptr<WindowBehavior> window;
  return window;
}
}  // namespace

void installAppWindow(ksui::Engine& engine) {
  if (slot()) return;
  ksui::Engine* e = &engine;
  slot() = std::make_unique<WindowBehavior>(
      engine.plugins(), [e](int ms, std::function<void()> fn) { return e->after(ms, std::move(fn)); },
      [] {
        if (GApplication* app = g_application_get_default()) g_application_quit(app);
      });
}

WindowBehavior& appWindow() {
  if (!slot()) throw std::logic_error("the app window is used before installAppWindow");
  return *slot();
}

}  // namespace ks::app
