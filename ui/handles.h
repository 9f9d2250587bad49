// RAII owners for the GObject, Cairo and Pango handles that ksui holds.
#pragma once

#include <cairo.h>
#include <glib-object.h>
#include <pango/pango.h>

#include <memory>

namespace ksui {

// Gives up one reference. Building the pointer takes none, so a borrowed object needs g_object_ref
// first.
struct GObjectUnref {
  void operator()(gpointer p) const { if (p) g_object_unref(p); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Drops one reference; a context that still draws on the surface keeps it alive.
struct CairoSurfaceDestroy {
  void operator()(cairo_surface_t* s) const { if (s) cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDestroy>;

struct CairoDestroy {
  void operator()(cairo_t* c) const { if (c) cairo_destroy(c); }
};
using CairoPtr = std::unique_ptr<cairo_t, CairoDestroy>;

// Font descriptions are not reference counted, so a second owner needs its own copy.
struct FontDescriptionFree {
  void operator()(PangoFontDescription* d) const { if (d) pango_font_description_free(d); }
};
using FontDescriptionPtr = std::unique_ptr<PangoFontDescription, FontDescriptionFree>;

struct AttrListUnref {
  void operator()(PangoAttrList* a) const { if (a) pango_attr_list_unref(a); }
};
using AttrListPtr = std::unique_ptr<PangoAttrList, AttrListUnref>;

// g_free accepts null, so there is no check here.
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

// Frees the strings as well as the array that holds them.
struct GStrvFree {
  void operator()(char** v) const { g_strfreev(v); }
};
using GStrvPtr = std::unique_ptr<char*, GStrvFree>;

}  // namespace ksui
