// The process's one window behaviour, driven by the view engine's plug-ins and timers.
#pragma once

#include "app/ui/window_behavior.h"
#include "ui/engine.h"

namespace ks::app {

// Makes the window behaviour of this process (once); quitting falls back to ending the application.
void installAppWindow(ksui::Engine& engine);
WindowBehavior& appWindow();

}  // namespace ks::app
