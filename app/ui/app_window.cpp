/*
 * Builds the window behaviour from the engine's plug-ins and timer, then overrides
 * windowBehaviorProvider in the container so that its readers get this same instance.
 */
#include "app/ui/app_window.h"

#include <gio/gio.h>

#include <memory>

namespace ks::app {

std::shared_ptr<WindowBehavior> installAppWindow(ksui::Engine& engine) {
  ksui::Engine* e = &engine;
  auto window = std::make_shared<WindowBehavior>(
      engine.plugins(), [e](int ms, std::function<void()> fn) { return e->after(ms, std::move(fn)); },
      [] {
        // Without a default GApplication the callback does nothing.
        if (GApplication* app = g_application_get_default()) g_application_quit(app);
      });
  engine.container().updateOverrides({windowBehaviorProvider.overrideWithValue(window)});
  return window;
}

}  // namespace ks::app
