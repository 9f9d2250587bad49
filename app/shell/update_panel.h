// The Update panel: offers, downloads and installs a new version of the program, following the
// update controller's phase while it is open.
#pragma once

#include <functional>

#include "app/state/update_controller.h"
#include "app/ui/panels.h"

namespace ks::app {

// Opens the panel over the current routes, not dismissible by a tap outside. onClosed runs once, as
// soon as the panel starts to close.
void openUpdatePanel(ksui::Engine& engine, Motion* motion, std::function<void()> onClosed = {});

}  // namespace ks::app
