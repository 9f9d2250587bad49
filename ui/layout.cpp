/*
 * Sizes a node tree and gives its nodes their place on the surface, in separate passes. layoutTree
 * hands constraints down and brings sizes back up, leaving in the nodes a size and child offsets
 * relative to the parent, before scaling. placeTree turns those into absolute rects, applying the
 * scale of Fitted nodes and the scroll offsets, so it must come after layoutTree. layOutShownText
 * needs the placed rects: it finds the unfinished text in view, lays out that band and reports
 * whether anything grew.
 */
#include "ui/layout.h"

#include <algorithm>
#include <cmath>

namespace ksui {

Size Constraints::constrain(Size s) const {
  // If the maximum is below the minimum, the minimum wins: 50 and 30 give 50. std::clamp itself
  // must not be called with crossed bounds.
  return {std::clamp(s.width, minWidth, std::max(minWidth, maxWidth)),
          std::clamp(s.height, minHeight, std::max(minHeight, maxHeight))};
}

namespace {

Size layoutNode(Node& n, Constraints c, const LayoutContext& ctx);

// The node's own width/height/maxWidth/maxHeight narrow what its parent allows.
Constraints ownConstraints(const Node& n, Constraints c) {
  // A maximum may go below the parent's minimum and drags it down, while a fixed width stays
  // within the parent's range. The order matters: with 0 to 300 allowed, maxWidth 200 and width
  // 250, the result is 200.
  if (n.maxWidth) c.maxWidth = std::min(c.maxWidth, *n.maxWidth), c.minWidth = std::min(c.minWidth, c.maxWidth);
  if (n.width) c.minWidth = c.maxWidth = std::clamp(*n.width, c.minWidth, c.maxWidth);
  if (n.maxHeight) c.maxHeight = std::min(c.maxHeight, *n.maxHeight), c.minHeight = std::min(c.minHeight, c.maxHeight);
  if (n.height) c.minHeight = c.maxHeight = std::clamp(*n.height, c.minHeight, c.maxHeight);
  // Comes last and stops at the maximum, so it has no effect on a node with a fixed height.
  if (n.minHeight) c.minHeight = std::min(std::max(c.minHeight, *n.minHeight), c.maxHeight);
  return c;
}

// The room left for content inside the padding, at least zero; outer goes the other way.
Constraints inner(const Node& n, Constraints c) {
  auto shrink = [](double v, double by) { return std::max(0.0, v - by); };
  return {shrink(c.minWidth, n.padding.horizontal()), shrink(c.maxWidth, n.padding.horizontal()),
          shrink(c.minHeight, n.padding.vertical()), shrink(c.maxHeight, n.padding.vertical())};
}

Size outer(const Node& n, Size content, Constraints c) {
  return c.constrain({content.width + n.padding.horizontal(), content.height + n.padding.vertical()});
}

// Rows and columns share one routine over a main and a cross axis.
Size layoutFlex(Node& n, Constraints c, const LayoutContext& ctx, bool vertical) {
  Constraints in = inner(n, c);
  double crossMax = vertical ? in.maxWidth : in.maxHeight;
  double mainMax = vertical ? in.maxHeight : in.maxWidth;
  // Stretching needs a bounded cross axis; otherwise children keep their own cross size.
  bool stretch = n.cross == Align::Stretch && std::isfinite(crossMax);
  auto childConstraints = [&](double mainMin, double mainMaxFor) {
    double crossMin = stretch ? crossMax : 0;
    return vertical ? Constraints{crossMin, crossMax, mainMin, mainMaxFor}
                    : Constraints{mainMin, mainMaxFor, crossMin, crossMax};
  };
  auto mainOf = [&](Size s) { return vertical ? s.height : s.width; };
  auto crossOf = [&](Size s) { return vertical ? s.width : s.height; };
  // Starts with the gaps, one fewer than the children. A column 400 high with gap 10, one child of
  // 80 and two with flex 1 and 2 uses 20 + 80 = 100, leaving 300, shared as 100 and 200.
  double used = n.gap * (n.children.empty() ? 0 : double(n.children.size() - 1)), flexSum = 0, crossSize = 0;
  for (auto& child : n.children) {
    if (child->flex > 0) { flexSum += child->flex; continue; }
    // Unbounded along the main axis, so children without flex take their natural length, even if
    // the sum overflows.
    Size s = layoutNode(*child, childConstraints(0, kUnbounded), ctx);
    used += mainOf(s);
    crossSize = std::max(crossSize, crossOf(s));
  }
  // On an unbounded main axis there is nothing to share, and flex children get zero length.
  double free = std::isfinite(mainMax) ? std::max(0.0, mainMax - used) : 0;
  for (auto& child : n.children) {
    if (child->flex <= 0) continue;
    double share = free * child->flex / flexSum;
    Size s = layoutNode(*child, childConstraints(share, share), ctx);
    used += mainOf(s);
    crossSize = std::max(crossSize, crossOf(s));
  }
  if (stretch) crossSize = crossMax;
  double mainSize = flexSum > 0 && std::isfinite(mainMax) ? std::max(used, mainMax) : used;
  Size content = vertical ? Size{crossSize, mainSize} : Size{mainSize, crossSize};
  Size own = outer(n, content, c);
  double ownMain = mainOf(own) - (vertical ? n.padding.vertical() : n.padding.horizontal());
  double ownCross = crossOf(own) - (vertical ? n.padding.horizontal() : n.padding.vertical());
  // Room is left over when the node is longer than its children, for instance by a fixed height:
  // 300 with 200 used leaves 100, so centring starts at 50.
  double extra = std::max(0.0, ownMain - used);
  double pos = n.main == Align::Center ? extra / 2 : n.main == Align::End ? extra : 0;
  for (auto& child : n.children) {
    double cs = crossOf(child->size);
    double crossPos = n.cross == Align::Center ? (ownCross - cs) / 2 : n.cross == Align::End ? ownCross - cs : 0;
    child->offset = vertical ? Offset{n.padding.left + crossPos, n.padding.top + pos}
                             : Offset{n.padding.left + pos, n.padding.top + crossPos};
    pos += mainOf(child->size) + n.gap;
  }
  return own;
}

// Children without an edge set decide the stack's size. Positioned ones are laid out afterwards,
// because their constraints come from the finished box, and they do not enlarge it.
Size layoutStack(Node& n, Constraints c, const LayoutContext& ctx) {
  Constraints in = inner(n, c);
  Size content{0, 0};
  for (auto& child : n.children) {
    if (child->left || child->top || child->right || child->bottom) continue;
    Size s = layoutNode(*child, {0, in.maxWidth, 0, in.maxHeight}, ctx);
    content = {std::max(content.width, s.width), std::max(content.height, s.height)};
  }
  Size own = outer(n, content, c);
  Size box{own.width - n.padding.horizontal(), own.height - n.padding.vertical()};
  for (auto& child : n.children) {
    Constraints cc{0, box.width, 0, box.height};
    // Opposite edges fix the size: in a box 200 wide, left 10 and right 30 give 160.
    if (child->left && child->right) cc.minWidth = cc.maxWidth = std::max(0.0, box.width - *child->left - *child->right);
    if (child->top && child->bottom) cc.minHeight = cc.maxHeight = std::max(0.0, box.height - *child->top - *child->bottom);
    bool positionedChild = child->left || child->top || child->right || child->bottom;
    if (positionedChild) layoutNode(*child, cc, ctx);
    // Left wins over right. With right 30 alone, a child 50 wide in a box of 200 lands at 120.
    double x = child->left ? *child->left : child->right ? box.width - *child->right - child->size.width : 0;
    double y = child->top ? *child->top : child->bottom ? box.height - *child->bottom - child->size.height : 0;
    child->offset = {n.padding.left + x, n.padding.top + y};
  }
  return own;
}

Size layoutSingle(Node& n, Constraints c, const LayoutContext& ctx) {
  Constraints in = inner(n, c);
  Size content{0, 0};
  if (!n.children.empty()) {
    Node& child = *n.children.front();
    if (n.kind == Kind::Center) {
      content = layoutNode(child, {0, in.maxWidth, 0, in.maxHeight}, ctx);
      // Takes the whole of a bounded axis so there is room to centre in; an unbounded axis shrinks
      // to the child.
      Size own = outer(n, {std::isfinite(in.maxWidth) ? in.maxWidth : content.width,
                           std::isfinite(in.maxHeight) ? in.maxHeight : content.height}, c);
      child.offset = {n.padding.left + (own.width - n.padding.horizontal() - content.width) / 2,
                      n.padding.top + (own.height - n.padding.vertical() - content.height) / 2};
      return own;
    }
    // The minimum is passed on too, so a box with a fixed size makes its child fill it.
    content = layoutNode(child, in, ctx);
    child.offset = {n.padding.left, n.padding.top};
  }
  return outer(n, content, c);
}

Size layoutScroll(Node& n, Constraints c, const LayoutContext& ctx) {
  Constraints in = inner(n, c);
  double h = 0;
  if (!n.children.empty()) {
    Node& child = *n.children.front();
    // The child must take the full width when that is bounded, but may be as high as it likes.
    h = layoutNode(child, {in.maxWidth == kUnbounded ? 0 : in.maxWidth, in.maxWidth, 0, kUnbounded}, ctx).height;
    child.offset = {n.padding.left, n.padding.top};
  }
  // Keeps the full height, which maxScroll needs; the size returned below stops at the room
  // available.
  n.contentHeight = h;
  double width = n.children.empty() ? 0 : n.children.front()->size.width;
  return outer(n, {width, std::isfinite(in.maxHeight) ? std::min(h, in.maxHeight) : h}, c);
}

Size layoutFitted(Node& n, Constraints c, const LayoutContext& ctx) {
  n.scale = 1;
  if (n.children.empty()) return c.constrain({0, 0});
  Node& child = *n.children.front();
  Size s = layoutNode(child, {}, ctx);
  // An empty side counts as fitting, which avoids a division by zero.
  double sx = s.width > 0 ? c.maxWidth / s.width : 1, sy = s.height > 0 ? c.maxHeight / s.height : 1;
  // Shrinks but does not enlarge: a child of 400 by 100 in room for 200 by 100 gets min(1, 0.5, 1)
  // = 0.5 and ends as 200 by 50.
  n.scale = std::min({1.0, sx, sy});
  child.offset = {0, 0};
  return c.constrain({s.width * n.scale, s.height * n.scale});
}

Size layoutText(Node& n, Constraints c, const LayoutContext& ctx) {
  Constraints in = inner(n, c);
  std::optional<double> wrap;
  // A Text node does not wrap, and neither does a Paragraph without a width limit.
  if (n.kind == Kind::Paragraph && std::isfinite(in.maxWidth)) wrap = in.maxWidth;
  n.layout = TextLayout::shared(n.text, n.style, ctx.textScale, wrap);
  // Centred lines need the whole wrap width to be centred in, not just that of the longest line.
  double w = n.centred && wrap ? *wrap : n.layout->width();
  return outer(n, {std::min(w, in.maxWidth), n.layout->height()}, c);
}

Size layoutLeaf(Node& n, Constraints c) {
  Size s{0, 0};
  if (n.kind == Kind::Image && n.image) {
    s = {double(cairo_image_surface_get_width(n.image)), double(cairo_image_surface_get_height(n.image))};
  }
  // A painter has no natural size, so without a width of its own it fills what is offered.
  if (n.kind == Kind::Paint && !n.width && std::isfinite(c.maxWidth)) s.width = c.maxWidth;
  return outer(n, s, c);
}

Size layoutNode(Node& n, Constraints parent, const LayoutContext& ctx) {
  Constraints c = ownConstraints(n, parent);
  Size s;
  switch (n.kind) {
    case Kind::Column: s = layoutFlex(n, c, ctx, true); break;
    case Kind::Row: s = layoutFlex(n, c, ctx, false); break;
    case Kind::Stack: s = layoutStack(n, c, ctx); break;
    case Kind::Scroll: s = layoutScroll(n, c, ctx); break;
    case Kind::Fitted: s = layoutFitted(n, c, ctx); break;
    case Kind::Text:
    case Kind::Paragraph: s = layoutText(n, c, ctx); break;
    case Kind::Paint:
    case Kind::Image: s = layoutLeaf(n, c); break;
    case Kind::Box:
    case Kind::Center: s = layoutSingle(n, c, ctx); break;
  }
  // Stored for every kind in this one place; parents read it when they set offsets, and placeNode
  // when it makes rects.
  n.size = s;
  return s;
}

void placeNode(Node& n, Offset origin, double scale, const LayoutContext& ctx) {
  n.rect = {origin.x, origin.y, n.size.width * scale, n.size.height * scale};
  // The node's own size already includes its scale, so the factor applies from its children down;
  // nested ones multiply.
  double childScale = n.kind == Kind::Fitted ? scale * n.scale : scale;
  double dy = 0;
  // Clamped here as well, so an offset kept from longer content cannot scroll past the end.
  if (n.kind == Kind::Scroll && ctx.scrollOffset) dy = std::clamp(ctx.scrollOffset(n.key), 0.0, maxScroll(n));
  for (auto& child : n.children) {
    Offset o{origin.x + child->offset.x * scale, origin.y + (child->offset.y - dy) * scale};
    placeNode(*child, o, childScale, ctx);
  }
}

Rect intersect(Rect a, Rect b) {
  double x = std::max(a.x, b.x), y = std::max(a.y, b.y);
  // Rects that do not meet give zero width or height, not a negative one.
  return {x, y, std::max(0.0, std::min(a.right(), b.right()) - x), std::max(0.0, std::min(a.bottom(), b.bottom()) - y)};
}

// scroll: the innermost scroll node around n, if any.
bool layOutShown(Node& n, Rect clip, const Node* scroll, const KeepPlace& keepPlace) {
  bool any = false;
  Rect shown = intersect(clip, n.rect);
  // Text out of view stays unfinished; the height test also guards the division below.
  if (n.layout && !n.layout->complete() && shown.width > 0 && shown.height > 0 && n.size.height > 0) {
    double scale = n.rect.height / n.size.height;
    // From surface to text coordinates: at scale 0.5, a text starting 100 above the clip's top is
    // shown from 200 down, less the top padding.
    double top = (shown.y - n.rect.y) / scale - n.padding.top;
    TextLayout::Grown grown = n.layout->layOutBand(top, top + shown.height / scale);
    any = grown.any;
    // The growth above the band is handed on in the scroll box's own units: 30 in text at scale
    // 0.5, inside a box at scale 1, is 15.
    if (grown.above != 0 && scroll && scroll->size.height > 0)
      keepPlace(scroll->key, grown.above * scale / (scroll->rect.height / scroll->size.height));
  }
  bool clips = n.kind == Kind::Scroll || n.clip;
  const Node* inner = n.kind == Kind::Scroll && !n.key.empty() ? &n : scroll;
  // The call stands before || so that it runs for each child; the other way round, the first
  // growth would skip the rest.
  for (auto& child : n.children) any = layOutShown(*child, clips ? shown : clip, inner, keepPlace) || any;
  return any;
}

}  // namespace

Size layoutTree(Node& root, Constraints constraints, const LayoutContext& ctx) {
  return layoutNode(root, constraints, ctx);
}

void placeTree(Node& root, Offset origin, const LayoutContext& ctx) { placeNode(root, origin, 1, ctx); }

bool layOutShownText(Node& root, Rect clip, const KeepPlace& keepPlace) {
  return layOutShown(root, clip, nullptr, keepPlace);
}

double maxScroll(const Node& n) {
  // The visible height excludes the padding: content of 900 in a box 400 high with 20 of padding
  // scrolls by 520. Content that fits gives zero.
  return std::max(0.0, n.contentHeight - (n.size.height - n.padding.vertical()));
}

}  // namespace ksui
