/*
 * Paints a laid-out tree by recursion, each node in coordinates whose origin is its own top left
 * corner. paintNode draws the node's own look, then its children, then the decorations on top,
 * while paintChildren moves the origin to each child and recurses. Sizes, offsets and text layouts
 * must already be filled in; the nodes are only read, and scroll offsets, focus and selection come
 * from the PaintContext.
 */
#include "ui/painting.h"

#include <algorithm>
#include <cmath>

namespace ksui {

void setSourceColor(cairo_t* cr, Color c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

void roundedRect(cairo_t* cr, Rect r, double radius) {
  // The radius is held to half the shorter side so that corner arcs never overlap: 50 on a 100 by
  // 20 rectangle becomes 10.
  double rad = std::min({radius, r.width / 2, r.height / 2});
  if (rad <= 0) {
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    return;
  }
  // Without a new sub-path, cairo_arc would draw a line from the current point to the first
  // corner. Between the arcs those joining lines are wanted: they form the straight edges.
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.right() - rad, r.y + rad, rad, -M_PI / 2, 0);
  cairo_arc(cr, r.right() - rad, r.bottom() - rad, rad, 0, M_PI / 2);
  cairo_arc(cr, r.x + rad, r.bottom() - rad, rad, M_PI / 2, M_PI);
  cairo_arc(cr, r.x + rad, r.y + rad, rad, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

namespace {

void paintNode(cairo_t* cr, const Node& n, const PaintContext& ctx);

void paintSelection(cairo_t* cr, const Node& n, const PaintContext& ctx) {
  if (!n.selectable || !ctx.selection || n.key.empty()) return;
  auto [s, e] = ctx.selection(n.key);
  if (e <= s) return;
  setSourceColor(cr, ctx.selectionColor);
  double x0, y0, x1, y1;
  cairo_clip_extents(cr, &x0, &y0, &x1, &y1);  // a long text's selection is drawn only where it shows
  // The clip extents are in node coordinates, while rangeRects works from the top of the text.
  // With a top padding of 10, a visible band from 300 to 500 is asked for as 290 to 490.
  for (const Rect& r : n.layout->rangeRects(s, e, y0 - n.padding.top, y1 - n.padding.top))
    cairo_rectangle(cr, n.padding.left + r.x, n.padding.top + r.y, r.width, r.height);
  // One fill for all rectangles keeps a translucent selection colour even where they overlap.
  cairo_fill(cr);
}

void paintOwn(cairo_t* cr, const Node& n, const PaintContext& ctx) {
  Rect local{0, 0, n.size.width, n.size.height};
  if (n.fill) {
    setSourceColor(cr, *n.fill);
    roundedRect(cr, local, n.radius);
    cairo_fill(cr);
  }
  if (n.painter) {
    // Whatever transform, clip or source the painter sets is undone before the image, text and
    // children are drawn.
    cairo_save(cr);
    n.painter(cr, n.size);
    cairo_restore(cr);
  }
  if (n.image) {
    double iw = cairo_image_surface_get_width(n.image), ih = cairo_image_surface_get_height(n.image);
    if (iw > 0 && ih > 0) {
      cairo_save(cr);
      // Each axis is scaled separately, so the picture fills the node without keeping its
      // proportions: 200 by 100 pixels in a 100 by 100 node gives factors 0.5 and 1.
      cairo_scale(cr, n.size.width / iw, n.size.height / ih);
      cairo_set_source_surface(cr, n.image, 0, 0);
      cairo_paint(cr);
      cairo_restore(cr);
    }
  }
  if (n.layout) {
    paintSelection(cr, n, ctx);
    n.layout->paint(cr, {n.padding.left, n.padding.top}, n.color, n.centred, n.size.width - n.padding.horizontal());
  }
}

// The cues of a scroll box that holds more than it shows: fades at the edges where content continues
// and a thumb whose length and place are those of the visible part.
void paintScrollCues(cairo_t* cr, const Node& n, const PaintContext& ctx) {
  double max = maxScroll(n);
  if (max <= 0.5 || n.contentHeight <= 0) return;
  double dy = ctx.layout.scrollOffset ? std::clamp(ctx.layout.scrollOffset(n.key), 0.0, max) : 0.0;
  double w = n.size.width, h = n.size.height;
  if (n.edgeFade) {
    Color c = *n.edgeFade;
    // At most a third of the height each, so the two fades never meet: a box 60 high gets 20, not
    // 24.
    double fh = std::min(n.fadeHeight, h / 3);
    // Colour grows from clear at from to full at to, so the top fade passes its inner edge first
    // and from is the larger value.
    auto fade = [&](double from, double to) {
      cairo_pattern_t* g = cairo_pattern_create_linear(0, from, 0, to);
      cairo_pattern_add_color_stop_rgba(g, 0, c.r / 255.0, c.g / 255.0, c.b / 255.0, 0);
      cairo_pattern_add_color_stop_rgba(g, 1, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
      cairo_set_source(cr, g);
      cairo_rectangle(cr, 0, std::min(from, to), w, fh);
      cairo_fill(cr);
      cairo_pattern_destroy(g);
    };
    if (dy < max - 0.5) fade(h - fh, h);
    if (dy > 0.5) fade(fh, 0);
  }
  if (n.scrollThumb) {
    // A box 200 high with 800 of content gets a thumb 50 long; halfway through the scroll range
    // its top is at 75, and at the end its bottom meets the box's.
    double length = std::max(24.0, h * h / n.contentHeight);
    double top = (h - length) * dy / max;
    setSourceColor(cr, *n.scrollThumb);
    roundedRect(cr, {w - 3, top, 3, length}, 1.5);
    cairo_fill(cr);
  }
}

void paintDecorations(cairo_t* cr, const Node& n, const PaintContext& ctx) {
  if (n.kind == Kind::Scroll) paintScrollCues(cr, n, ctx);
  if (n.border && n.borderWidth > 0) {
    // A stroke straddles its path, so insetting by half the width keeps the border inside the
    // node.
    double h = n.borderWidth / 2;
    setSourceColor(cr, *n.border);
    cairo_set_line_width(cr, n.borderWidth);
    roundedRect(cr, {h, h, n.size.width - n.borderWidth, n.size.height - n.borderWidth}, n.radius);
    cairo_stroke(cr);
  }
  if (ctx.showFocus && n.focusRing && !n.key.empty() && n.key == ctx.focusedKey) {
    setSourceColor(cr, *n.focusRing);
    cairo_set_line_width(cr, 2);
    const Edges& o = n.focusOutset;
    // The inset of 1 is half the ring's width. A left outset of 3 puts the path at -2 and the
    // ring's outer edge at -3.
    roundedRect(cr, {1 - o.left, 1 - o.top, n.size.width - 2 + o.horizontal(), n.size.height - 2 + o.vertical()},
                n.focusRadius);
    cairo_stroke(cr);
  }
}

void paintChildren(cairo_t* cr, const Node& n, const PaintContext& ctx) {
  double dy = 0;
  if (n.kind == Kind::Scroll && ctx.layout.scrollOffset)
    dy = std::clamp(ctx.layout.scrollOffset(n.key), 0.0, maxScroll(n));
  // Scaling before the loop also scales the children's offsets; the restore in paintNode ends it
  // before the decorations.
  if (n.kind == Kind::Fitted) cairo_scale(cr, n.scale, n.scale);
  for (const auto& child : n.children) {
    cairo_save(cr);
    cairo_translate(cr, child->offset.x, child->offset.y - dy);
    paintNode(cr, *child, ctx);
    cairo_restore(cr);
  }
}

void paintNode(cairo_t* cr, const Node& n, const PaintContext& ctx) {
  if (n.opacity <= 0) return;
  bool group = n.opacity < 1;
  // The node is composed as a whole and then faded once, so overlapping children don't show
  // through each other.
  if (group) cairo_push_group(cr);
  cairo_save(cr);
  if (n.clip || n.kind == Kind::Scroll) {
    roundedRect(cr, {0, 0, n.size.width, n.size.height}, n.radius);
    cairo_clip(cr);
  }
  paintOwn(cr, n, ctx);
  paintChildren(cr, n, ctx);
  cairo_restore(cr);
  // Drawn after the restore has lifted the clip, since a focus ring may stand outside the node.
  paintDecorations(cr, n, ctx);
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, n.opacity);
  }
}

}  // namespace

void paintTree(cairo_t* cr, const Node& root, const PaintContext& ctx) {
  cairo_save(cr);
  paintNode(cr, root, ctx);
  cairo_restore(cr);
}

}  // namespace ksui
