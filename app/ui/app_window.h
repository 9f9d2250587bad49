// The app window's behaviour, driven by its view engine's plug-ins and timers.
#pragma once

#include <memory>

#include "app/ui/window_behavior.h"
#include "ui/engine.h"

namespace ks::app {

// Makes the window behaviour of the engine's window and provides it through the engine's container
// (windowBehaviorProvider); quitting falls back to ending the application.
std::shared_ptr<WindowBehavior> installAppWindow(ksui::Engine& engine);

}  // namespace ks::app
