// The desktop runner's application: one hidden window with the engine's view, shown at its first frame.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS
#define MY_TYPE_APPLICATION (my_application_get_type())
G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

MyApplication* my_application_new();
G_END_DECLS
