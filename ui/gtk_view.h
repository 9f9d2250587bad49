// The engine's GTK embedding: a project (the app's entry-point arguments) and a view, a GtkDrawingArea
// that shows the engine's off-screen surface, feeds it input, media facts and lifecycle, and emits
// "first-frame" once the engine has drawn its first frame, even while the window is still hidden.
// On realize the view loads the app library (app_loader.h) and calls its entry point.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "ui/engine.h"

namespace ksui {

struct Project {
  std::vector<std::string> entryArguments;
};

}  // namespace ksui

G_BEGIN_DECLS
#define KSUI_TYPE_VIEW (ksui_view_get_type())
G_DECLARE_FINAL_TYPE(KsuiView, ksui_view, KSUI, VIEW, GtkDrawingArea)

KsuiView* ksui_view_new(const ksui::Project& project);
void ksui_view_set_background_color(KsuiView* view, const GdkRGBA* color);
ksui::PluginRegistry* ksui_view_get_registry(KsuiView* view);
ksui::Engine* ksui_view_get_engine(KsuiView* view);
G_END_DECLS
