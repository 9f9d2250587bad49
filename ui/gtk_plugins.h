// The GTK/GDK implementations of the desktop plug-ins, registered by the runner.
#pragma once

#include <gtk/gtk.h>

#include "ui/plugins.h"

namespace ksui {

// Registers window control (for the view's top-level window), display geometry and the URL launcher,
// in that registry's names; and clipboard text.
void registerDisplayGeometryPlugin(PluginRegistry& registry);
void registerUrlLauncherPlugin(PluginRegistry& registry);
void registerWindowControlPlugin(PluginRegistry& registry, GtkWidget* view);
void registerClipboardPlugin(PluginRegistry& registry);

// The argument list that opens a URI: xdg-open and the URI, never through a shell.
std::vector<std::string> openCommand(const std::string& uri);

}  // namespace ksui
