// Paints a laid-out node tree with Cairo, in the same order for the window and for off-screen tests.
#pragma once

#include <cairo.h>

#include <functional>
#include <string>
#include <utility>

#include "ui/layout.h"

namespace ksui {

struct PaintContext {
  LayoutContext layout;                 // for scroll offsets
  std::string focusedKey;               // the node that draws its focus ring
  bool showFocus = false;               // rings only after keyboard use
  // The selected byte range of a selectable text node's key, or {0, 0}.
  std::function<std::pair<size_t, size_t>(const std::string&)> selection;
  Color selectionColor{59, 155, 255, 110};
};

// Paints the tree with its root at the current origin of cr.
void paintTree(cairo_t* cr, const Node& root, const PaintContext& ctx);

void setSourceColor(cairo_t* cr, Color c);
void roundedRect(cairo_t* cr, Rect r, double radius);

}  // namespace ksui
