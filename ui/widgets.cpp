/*
 * Builds the controls as plain nodes whose paint callbacks capture their values, so a control
 * keeps no state that changes after it is built. Input is handed outwards: the switch calls its
 * callback, while a menu entry pops the menu's route with its value, and the route's onPop passes
 * that on to the caller.
 */
#include "ui/widgets.h"

#include <algorithm>
#include <cmath>

namespace ksui {

NodePtr switchNode(std::string key, bool value, std::function<void(bool)> onChanged, SwitchColors colors) {
  auto n = paint(36, 20, [value, colors](cairo_t* cr, Size s) {
    setSourceColor(cr, value ? colors.trackOn : colors.trackOff);
    roundedRect(cr, {0, 0, s.width, s.height}, s.height / 2);
    cairo_fill(cr);
    // The thumb keeps 2 pixels from the track's edge: at 36 × 20 the radius is 8 and the centre
    // lies at x 26 when on, 10 when off.
    double r = s.height / 2 - 2;
    double cx = value ? s.width - 2 - r : 2 + r;
    setSourceColor(cr, colors.thumb);
    cairo_arc(cr, cx, s.height / 2, r, 0, 2 * M_PI);
    cairo_fill(cr);
  });
  n->key = std::move(key);
  n->label = value ? "switch:on" : "switch:off";
  n->focusable = true;
  n->focusRing = colors.focus;
  n->focusRadius = 10;
  n->radius = 10;  // an outline (Node::border) follows the rounded track
  n->on.cursor = "pointer";
  // Reports the opposite of the value captured at build and leaves the node as it is; the switch
  // shows the new state once built again with it.
  auto flip = [value, onChanged] { if (onChanged) onChanged(!value); };
  n->on.onTap = flip;
  n->onActivate = flip;
  return n;
}

NodePtr progressBar(std::string key, std::optional<double> value, const FrameScheduler* frames,
                    ProgressColors colors, double height) {
  auto n = paint(std::nullopt, height, [value, frames, colors](cairo_t* cr, Size s) {
    setSourceColor(cr, colors.track);
    roundedRect(cr, {0, 0, s.width, s.height}, s.height / 2);
    cairo_fill(cr);
    Rect bar;
    if (value) {
      bar = {0, 0, s.width * std::clamp(*value, 0.0, 1.0), s.height};
    } else {
      double phase = std::fmod(frames ? frames->nowSeconds() : 0, 1.5) / 1.5;  // one sweep every 1.5 s
      double w = s.width * 0.3;
      // The stripe starts just outside the left edge and ends just outside the right: at width 100
      // it is 30 wide and x runs from -30 to 100.
      bar = {-w + (s.width + w) * phase, 0, w, s.height};
    }
    cairo_save(cr);
    roundedRect(cr, {0, 0, s.width, s.height}, s.height / 2);
    // Clipping to the track keeps the entering and leaving stripe, and a very short bar, inside
    // the rounded ends.
    cairo_clip(cr);
    setSourceColor(cr, colors.value);
    roundedRect(cr, bar, s.height / 2);
    cairo_fill(cr);
    cairo_restore(cr);
  });
  n->key = std::move(key);
  n->animated = !value.has_value();
  char buf[32];
  std::snprintf(buf, sizeof buf, "progress:%.3f", value.value_or(-1));
  n->label = value ? buf : "progress:indeterminate";
  return n;
}

namespace {

NodePtr menuEntry(Engine* e, const MenuItem& item, const MenuStyle& style) {
  auto entry = row({expanded(item.child ? item.child : box())}, 0, Align::Center);
  if (item.checked) {
    entry->children.push_back(paint(16, 16, [c = style.check](cairo_t* cr, Size) {
      setSourceColor(cr, c);
      cairo_set_line_width(cr, 2);
      cairo_move_to(cr, 2, 8.5);
      cairo_line_to(cr, 6.5, 13);
      cairo_line_to(cr, 14, 4);
      cairo_stroke(cr);
    }));
  }
  entry->key = "menu-item-" + item.value;
  entry->height = item.height;
  entry->padding = Edges::symmetric(16, 0);
  // Returning before the handlers are set is what keeps a disabled entry from taking focus or
  // popping the menu.
  if (!item.enabled) {
    entry->label = "disabled";
    return entry;
  }
  entry->focusable = true;
  entry->focusRing = Color{59, 155, 255, 255};
  entry->on.cursor = "pointer";
  std::string v = item.value;
  entry->on.onTap = [e, v] { e->pop(v); };
  entry->onActivate = [e, v] { e->pop(v); };
  return entry;
}

}  // namespace

void showMenu(Engine& engine, Rect anchor, std::vector<MenuItem> items,
              std::function<void(const std::string&)> onSelected, MenuStyle style) {
  // The callbacks hold this bare pointer, so the engine must outlive the route.
  Engine* e = &engine;
  RouteOptions route;
  route.name = "menu";
  route.fadeMs = 100;
  // An empty value means dismissed, so an item whose own value is empty is never reported.
  route.onPop = [onSelected](const std::string& v) { if (onSelected && !v.empty()) onSelected(v); };
  route.build = [e, anchor, items, style](BuildContext& ctx) {
    std::vector<NodePtr> entries;
    double total = 0;
    for (const MenuItem& item : items) {
      entries.push_back(menuEntry(e, item, style));
      total += item.height;
    }
    auto menu = column(std::move(entries), 0, Align::Stretch);
    menu->key = "menu";
    menu->width = style.width;
    menu->fill = style.background;
    menu->radius = style.radius;
    menu->padding = Edges::symmetric(0, 8);
    menu->clip = true;
    Size win = ctx.media().window;
    double x = std::clamp(anchor.right() - style.width, 0.0, std::max(0.0, win.width - style.width));
    // The 16 is the menu's padding, 8 above and 8 below. With two entries of 48 in a window 600
    // high, y is at most 488. The inner max keeps the upper bound from falling below 0, which
    // std::clamp requires; a menu taller than the window starts at 0.
    double y = std::clamp(anchor.bottom(), 0.0, std::max(0.0, win.height - total - 16));
    return positioned(menu, x, y);
  };
  engine.pushRoute(std::move(route));
}

}  // namespace ksui
