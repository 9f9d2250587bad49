// Pointer, keyboard and focus handling of the engine.
#include <gdk/gdk.h>

#include <algorithm>

#include "ui/engine.h"
#include "ui/handler_guard.h"
#include "ui/widgets.h"

namespace ksui {

namespace {

// A pressed node's identity across rebuilds: its key, else its layer and child indices from there. A
// frame between press and release (an animation, a run's progress, a slow machine) rebuilds the tree and
// gives every node a new address, which must not lose the tap.
std::string idOf(const Node& root, const std::vector<Node*>& path, size_t i) {
  // A key is enough by itself, so a keyed node may change its place between press and release.
  if (!path[i]->key.empty()) return path[i]->key;
  size_t layer = 0;
  while (layer < root.children.size() && root.children[layer].get() != path[0]) ++layer;
  // For the third child of the tree's second layer the id is "@1/2"; it holds across a rebuild as
  // long as the sibling order does.
  std::string id = "@" + std::to_string(layer);
  for (size_t k = 1; k <= i; ++k) {
    const auto& siblings = path[k - 1]->children;
    size_t at = 0;
    while (at < siblings.size() && siblings[at].get() != path[k]) ++at;
    id += "/" + std::to_string(at);
  }
  return id;
}

// A node that shows or handles something takes the hit; a bare container only through its children,
// so a centred dialog's empty surroundings leave the barrier below tappable.
bool absorbs(const Node* n) {
  return n->fill || n->on.any() || n->focusable || n->selectable || n->layout || n->painter || n->image ||
         n->kind == Kind::Scroll || !n->tooltip.empty();
}

// Leaves path running from the outermost node to the innermost one hit. On a miss path is cut back
// to its length at entry, so a failed branch leaves nothing behind. A child that sticks out of its
// parent cannot be hit there, because the parent is rejected first.
bool hitNode(Node* n, Offset p, Rect clip, std::vector<Node*>& path) {
  if (!n->rect.contains(p) || !clip.contains(p)) return false;
  size_t mark = path.size();
  path.push_back(n);
  // The point is already known to lie inside the outer clip, so the node's own rect can replace it
  // without an intersection.
  Rect inner = (n->kind == Kind::Scroll || n->clip) ? n->rect : clip;
  // Later siblings are tried first, so where two overlap the later one gets the hit.
  for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
    if (hitNode(it->get(), p, inner, path)) return true;
  if (absorbs(n)) return true;
  path.resize(mark);
  return false;
}

// Collects in tree order, parent before children, which becomes the Tab order. A key is required
// because focus is stored by key. Zero opacity leaves out the node itself, but its children are
// still visited.
void collectFocusable(Node* n, std::vector<Node*>& out) {
  if (n->focusable && !n->key.empty() && n->opacity > 0) out.push_back(n);
  for (auto& c : n->children) collectFocusable(c.get(), out);
}

// The innermost keyed scroll node around target, carrying the one around n; null when there is none.
Node* scrollAround(Node& n, const Node* target, Node* around) {
  // Tested before n counts as a scroll box, so a target that scrolls gets the box around it and
  // not itself.
  if (&n == target) return around;
  Node* inner = n.kind == Kind::Scroll && !n.key.empty() ? &n : around;
  for (auto& c : n.children)
    if (Node* hit = scrollAround(*c, target, inner)) return hit;
  return nullptr;
}

void collectShortcutHolders(const std::vector<Shortcut>& s, std::vector<const std::vector<Shortcut>*>& out) {
  if (!s.empty()) out.push_back(&s);
}

}  // namespace

Node* Engine::topLayer() const {
  if (!tree_) return nullptr;
  // Layers: the root, then one per route; a leaving route no longer takes input.
  size_t index = 0;
  // Route i is drawn from child i + 1. With two routes of which the second is leaving, index ends
  // at 1, the first route; with none staying it is 0, the root.
  for (size_t i = 0; i < routes_.size(); ++i)
    if (routes_[i]->leavingAt < 0) index = i + 1;
  // A route that has no layer in the tree yet gives null, so the pointer hits nothing instead of
  // reaching the layer below.
  return index < tree_->children.size() ? tree_->children[index].get() : nullptr;
}

std::vector<Node*> Engine::hitPath(Offset p) const {
  std::vector<Node*> path;
  if (Node* layer = topLayer()) hitNode(layer, p, layer->rect, path);
  return path;
}

// Compares the keys under the pointer with those of the last call: exits run first, then enters
// and moves. Keys are compared, not addresses, because a rebuild replaces the nodes.
void Engine::updateHover(Offset p) {
  std::vector<Node*> path = hitPath(p);
  std::vector<std::string> now;
  std::string cursor;
  Node* tipNode = nullptr;
  for (Node* n : path) {
    if (!n->key.empty() && (n->on.onEnter || n->on.onExit || n->on.onMove || !n->tooltip.empty())) now.push_back(n->key);
    // The path runs inwards, so the innermost node with a cursor, or with a tooltip, has the last
    // word.
    if (!n->on.cursor.empty()) cursor = n->on.cursor;
    if (!n->tooltip.empty()) tipNode = n;
  }
  for (const std::string& k : hovered_) {
    if (std::find(now.begin(), now.end(), k) != now.end()) continue;
    // A node that has left the tree is not found and gets no exit call.
    if (Node* n = find(k); n && n->on.onExit) guarded([&] { n->on.onExit({{p.x - n->rect.x, p.y - n->rect.y}, p}); });
  }
  for (Node* n : path) {
    PointerEvent e{{p.x - n->rect.x, p.y - n->rect.y}, p};
    bool was = std::find(hovered_.begin(), hovered_.end(), n->key) != hovered_.end();
    if (!n->key.empty() && !was && n->on.onEnter) guarded([&] { n->on.onEnter(e); });
    if (n->on.onMove) guarded([&] { n->on.onMove(e); });
  }
  // Replaced after both loops, since they need the previous set to tell who left and who is new.
  hovered_ = std::move(now);
  if (cursor != cursor_) {
    cursor_ = cursor;
    if (onCursor) onCursor(cursor_);
  }
  scheduleTooltip(tipNode);
}

void Engine::scheduleTooltip(Node* n) {
  if (!n) {
    if (tip_) { tip_.reset(); tipTimer_.close(); markNeedsBuild(); }
    return;
  }
  // Moving about within the same node must not restart the wait.
  if (tip_ && tip_->key == n->key) return;
  bool wasVisible = tip_ && tip_->visible;
  tip_ = Tip{n->key, n->tooltip, n->rect, false};
  // A new tip starts hidden, so a rebuild is needed now just to take a visible old one away.
  if (wasVisible) markNeedsBuild();
  tipTimer_ = after(500, [this] {
    if (!tip_) return;
    tip_->visible = true;
    markNeedsBuild();
  });
}

void Engine::pointerMove(Offset p) {
  pointer_ = p;
  // The node is looked up by key, not by hit, so a drag goes on extending the selection after the
  // pointer has left the text.
  if (selection_.dragging)
    if (Node* n = find(selection_.key)) startSelection(*n, p, true);
  updateHover(p);
}

void Engine::pointerLeave() {
  pointer_.reset();
  // A point far outside the tree hits nothing, so hovered nodes get their exit, and cursor and
  // tooltip are cleared by the usual path.
  updateHover({-1e9, -1e9});
}

// Walks from the innermost node outwards. Each node's onDown runs, but the press and the selection
// go to the innermost node that can take them.
void Engine::pointerDown(Offset p, int button) {
  showFocus_ = false;
  std::vector<Node*> path = hitPath(p);
  pressed_.clear();
  bool selecting = false;
  for (size_t i = path.size(); i-- > 0;) {
    Node* n = path[i];
    if (n->on.onDown) guarded([&] { n->on.onDown({{p.x - n->rect.x, p.y - n->rect.y}, p, button}); });
    // Remembers an id, not the node, for pointerUp to compare with what lies under the release.
    if (button == 1 && pressed_.empty() && n->on.onTap) pressed_ = idOf(*tree_, path, i);
    if (button == 1 && !selecting && n->selectable && !n->key.empty() && n->layout) {
      selecting = true;
      focused_ = n->key;
      startSelection(*n, p, false);
      selection_.dragging = true;
    }
  }
  // A right click keeps the selection: it is what the selection menu acts on.
  if (button == 1 && !selecting && !selection_.key.empty()) {
    selection_ = {};
  }
  if (tip_) { tip_.reset(); tipTimer_.close(); }
  markNeedsPaint();
}

void Engine::pointerUp(Offset p, int button) {
  selection_.dragging = false;
  std::vector<Node*> path = hitPath(p);
  // Cleared before any handler runs, so one press can yield at most one tap.
  std::string pressed = std::exchange(pressed_, {});
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    Node* n = *it;
    if (n->on.onUp) guarded([&] { n->on.onUp({{p.x - n->rect.x, p.y - n->rect.y}, p, button}); });
  }
  if (button == 3) {
    for (auto it = path.rbegin(); it != path.rend(); ++it)
      if ((*it)->selectable && !(*it)->key.empty() && (*it)->layout) return openSelectionMenu((*it)->key, p);
    return;
  }
  if (button != 1 || pressed.empty()) return;
  for (size_t i = path.size(); i-- > 0;) {
    if (!path[i]->on.onTap) continue;
    // A tap needs press and release on the same node: pressing one button and releasing on another
    // does nothing. The handler is copied because it may change the tree that holds it.
    if (idOf(*tree_, path, i) == pressed) guarded([tap = path[i]->on.onTap] { tap(); });
    // Stops at the innermost tappable node even when it does not match, so an outer one does not
    // get the tap.
    return;
  }
}

void Engine::wheel(Offset p, double dx, double dy) {
  std::vector<Node*> path = hitPath(p);
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    Node* n = *it;
    // A handler that returns false passes the wheel outwards, and so does one that throws, because
    // guarded then yields false.
    if (n->on.onWheel && guarded([&] { return n->on.onWheel({{p.x - n->rect.x, p.y - n->rect.y}, p, 0, dx, dy}); }))
      return;
    // A box whose content fits lets the wheel through to an outer one; a box already at its end
    // still takes it.
    if (n->kind == Kind::Scroll && !n->key.empty() && maxScroll(*n) > 0) {
      setScrollOffset(n->key, scrollOffset(n->key) + dy);
      // The content moves under a pointer that stands still, so hover has to be worked out again.
      if (pointer_) updateHover(*pointer_);
      return;
    }
  }
}

// Needs a node with a layout. With extend the anchor stays and the extent follows: a press at 3
// dragged to 8 gives 3 and 8, dragged back to 1 gives 3 and 1. Without it, or on another node,
// both start at the index.
void Engine::startSelection(Node& n, Offset p, bool extend) {
  Offset local{p.x - n.rect.x - n.padding.left, p.y - n.rect.y - n.padding.top};
  size_t index = n.layout->indexAt(local);
  if (!extend || selection_.key != n.key) selection_ = {n.key, index, index, selection_.dragging};
  selection_.extent = index;
  markNeedsPaint();
}

std::string Engine::selectedText() const {
  Node* n = find(selection_.key);
  if (!n) return "";
  size_t s = std::min(selection_.anchor, selection_.extent), e = std::max(selection_.anchor, selection_.extent);
  // The text may have become shorter since it was selected: 4 to 10 in a text of 6 bytes gives 4
  // to 6, and in one of 3 bytes nothing, since substr would throw for a start past the end.
  e = std::min(e, n->text.size());
  return s < e ? n->text.substr(s, e - s) : "";
}

void Engine::selectAll(const std::string& key) {
  Node* n = find(key);
  if (!n || !n->selectable) return;
  selection_ = {key, 0, n->text.size(), false};
  markNeedsPaint();
}

void Engine::openSelectionMenu(const std::string& key, Offset p) {
  // A click outside the current selection starts over, as in any text view.
  if (selection_.key != key) selection_ = {};
  const SelectionMenuStyle& st = selectionMenu;
  auto entry = [&st](const char* value, const char* label, bool enabled) {
    return MenuItem{value, text(label, st.text, enabled ? st.color : st.disabledColor), st.itemHeight, false, enabled};
  };
  std::vector<MenuItem> items{entry("copy", "Copy", !selectedText().empty()), entry("select-all", "Select All", true)};
  MenuStyle style;
  style.background = st.background;
  style.width = st.width;
  // The click on an entry would clear the selection: the menu acts on the one it was opened over.
  showMenu(*this, {p.x, p.y, st.width, 0}, std::move(items), [this, key, kept = selection_](const std::string& v) {
    selection_ = kept;
    selection_.dragging = false;
    markNeedsPaint();
    if (v == "select-all") selectAll(key);
    if (v == "copy" && plugins_.has(PluginRegistry::kClipboard) && !selectedText().empty())
      plugins_.clipboard().setText(selectedText());
  }, style);
}

// The keys scroll a focused scroll box, or the one around focused selectable text.
Node* Engine::scrollMovedBy(Node* focused) const {
  if (!focused || !tree_) return nullptr;
  if (focused->kind == Kind::Scroll) return focused;
  // The search starts at the tree's root and passes null as the box so far, so text outside any
  // keyed scroll box scrolls nothing.
  return focused->selectable ? scrollAround(*tree_, focused, nullptr) : nullptr;
}

std::vector<Node*> Engine::focusOrder() const {
  std::vector<Node*> out;
  if (Node* layer = topLayer()) collectFocusable(layer, out);
  return out;
}

void Engine::requestFocus(const std::string& key) {
  if (focused_ == key) return;
  focused_ = key;
  markNeedsPaint();
}

// Moves through the top layer's focusable nodes and wraps at both ends.
void Engine::focusNext(bool backwards) {
  std::vector<Node*> order = focusOrder();
  if (order.empty()) return;
  auto it = std::find_if(order.begin(), order.end(), [&](Node* n) { return n->key == focused_; });
  size_t i;
  // Nothing is focused, or the focused node is gone or on another layer: start at the near end for
  // the direction.
  if (it == order.end()) {
    i = backwards ? order.size() - 1 : 0;
  } else {
    size_t at = size_t(it - order.begin());
    // Adding the size first keeps the unsigned sum from wrapping: of three nodes, backwards from 0
    // is (0 + 3 - 1) % 3 = 2.
    i = backwards ? (at + order.size() - 1) % order.size() : (at + 1) % order.size();
  }
  requestFocus(order[i]->key);
}

// Tries Tab, then shortcuts, then the default keys, and returns whether the key was used.
// Shortcuts therefore override the default keys but cannot take a plain Tab.
bool Engine::keyPress(unsigned keyval, Modifiers mods) {
  // Lets letters match with Caps Lock on; a shortcut has to be registered with the lower-case
  // keyval.
  keyval = gdk_keyval_to_lower(keyval);
  bool wasShowing = showFocus_;
  showFocus_ = true;
  if (!wasShowing) markNeedsPaint();
  if ((keyval == GDK_KEY_Tab || keyval == GDK_KEY_ISO_Left_Tab || keyval == GDK_KEY_KP_Tab) && !mods.ctrl && !mods.alt) {
    focusNext(mods.shift || keyval == GDK_KEY_ISO_Left_Tab);
    return true;
  }
  std::vector<const std::vector<Shortcut>*> maps;
  // While a route is open the root's shortcuts are out of play, even for keys the route does not
  // bind.
  bool routeOnTop = routeCount() > 0;
  if (routeOnTop) {
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it)
      if ((*it)->leavingAt < 0) { collectShortcutHolders((*it)->options.shortcuts, maps); break; }
  } else {
    collectShortcutHolders(rootShortcuts_, maps);
  }
  if (!mods.shift && !mods.alt && !mods.meta) {
    for (const auto* map : maps)
      for (const Shortcut& s : *map)
        if (s.keyval == keyval && s.ctrl == mods.ctrl) {
          // Copied because the action may replace the shortcut list or close its route, which
          // would destroy the function while it runs.
          auto action = s.action;
          guarded(action);
          return true;
        }
  }
  return handleDefaultKeys(keyval, mods);
}

bool Engine::handleDefaultKeys(unsigned keyval, Modifiers mods) {
  Node* focused = focused_.empty() ? nullptr : find(focused_);
  bool plain = !mods.ctrl && !mods.shift && !mods.alt && !mods.meta;
  if (plain && focused && focused->onActivate &&
      (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_space)) {
    // Copied for the same reason as a shortcut's action: activating may replace the node.
    auto activate = focused->onActivate;
    guarded(activate);
    return true;
  }
  if (mods.ctrl && !mods.shift && !mods.alt && keyval == GDK_KEY_a && focused && focused->selectable) {
    selectAll(focused->key);
    return true;
  }
  // Without selected text the key is left unhandled; with it the key is used up even if there is
  // no clipboard plugin.
  if (mods.ctrl && !mods.shift && !mods.alt && keyval == GDK_KEY_c && !selectedText().empty()) {
    if (plugins_.has(PluginRegistry::kClipboard)) plugins_.clipboard().setText(selectedText());
    return true;
  }
  if (plain && keyval == GDK_KEY_Escape && routeCount() > 0) {
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      if ((*it)->leavingAt >= 0) continue;
      if ((*it)->options.barrierDismissible) pop("");
      // The topmost staying route uses up Escape even when it cannot be dismissed, so the key does
      // not close a route beneath it.
      return true;
    }
  }
  if (Node* box = plain ? scrollMovedBy(focused) : nullptr) {
    // A page is four fifths of the box, so some lines stay in view: 400 for a box 500 high.
    double page = box->size.height * 0.8;
    double step = keyval == GDK_KEY_Down ? 40 : keyval == GDK_KEY_Up ? -40
                : keyval == GDK_KEY_Page_Down ? page : keyval == GDK_KEY_Page_Up ? -page
                : keyval == GDK_KEY_End ? kUnbounded : keyval == GDK_KEY_Home ? -kUnbounded : 0;
    // Zero means the key is not a scrolling one, and it is reported as unhandled.
    if (step != 0) {
      setScrollOffset(box->key, scrollOffset(box->key) + step);
      return true;
    }
  }
  return false;
}

}  // namespace ksui
