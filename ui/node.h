// The retained view tree. A view is a Node with children; the app's build function makes a fresh tree
// whenever state changes, the engine lays it out, places it in window coordinates and paints it.
// State that must outlive a rebuild (focus, hover, scroll offset, selection) is kept by the engine under
// the node's key, so every control a user can act on carries a stable key.
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/geometry.h"
#include "ui/text.h"

namespace ksui {

enum class Kind { Box, Column, Row, Stack, Text, Paragraph, Paint, Scroll, Fitted, Center, Image };
const char* kindName(Kind kind);

enum class Align { Start, Center, End, Stretch };

struct PointerEvent {
  Offset local;     // relative to the node's rectangle
  Offset window;    // window coordinates
  int button = 0;   // 1 primary, 3 secondary; 0 for moves
  double dx = 0, dy = 0;  // wheel deltas (pixels, down and right positive)
};

struct Handlers {
  std::function<void()> onTap;  // down and up inside the same node with the primary button
  std::function<void(const PointerEvent&)> onEnter, onExit, onMove, onDown, onUp;
  std::function<bool(const PointerEvent&)> onWheel;  // true when used
  std::string cursor;  // a CSS cursor name ("pointer", "text"); empty inherits
  bool any() const { return onTap || onEnter || onExit || onMove || onDown || onUp || onWheel || !cursor.empty(); }
};

// A picture of its own: painted in the node's local coordinates at its laid-out size.
using Painter = std::function<void(cairo_t*, Size)>;

struct Node;
using NodePtr = std::shared_ptr<Node>;

struct Node {
  Kind kind = Kind::Box;
  std::string key;                 // stable identity for state, tests and the node dump
  std::vector<NodePtr> children;

  // Layout
  Edges padding;
  double gap = 0;                  // between children of a row or column
  Align cross = Align::Start;      // cross-axis alignment of row/column children
  Align main = Align::Start;       // main-axis placement when the row/column is larger than its children
  double flex = 0;                 // share of the free main-axis space of the parent row/column
  std::optional<double> width, height, maxWidth, maxHeight, minHeight;
  std::optional<double> left, top, right, bottom;  // position inside a stack

  // Look
  std::optional<Color> fill, border;
  double borderWidth = 1, radius = 0, opacity = 1;
  bool clip = false;
  // Scroll: while more content lies above or below, that edge fades into this colour (the colour
  // behind the box) over fadeHeight, and a thumb of scrollThumb's colour shows where the view is.
  std::optional<Color> edgeFade, scrollThumb;
  double fadeHeight = 24;
  // A keyed node's fill eases linearly to each new value over this time (0: at once), from the colour
  // it shows at that moment; the engine drives it, so a rebuild mid-way never jumps.
  double fillTransitionMs = 0;

  // Text (Text: one line, Paragraph: wrapped)
  std::string text;
  TextStyle style;
  Color color{255, 255, 255, 255};
  bool centred = false;
  bool selectable = false;         // drag or Ctrl+A selects, Ctrl+C copies, a right click opens
                                   // the selection menu (needs a key)
  bool animated = false;           // repainted every frame while in the tree (indeterminate progress)

  Painter painter;                 // Paint nodes, also painted behind any other node's children
  std::function<void(Size)> onLayout;  // told the node's size after each layout (during the frame)
  cairo_surface_t* image = nullptr;  // Image nodes; the surface is owned by the caller (an asset)

  // Semantics and input
  std::string label;               // semantics label, shown in the node dump
  std::string tooltip;             // shown after the pointer rests on the node
  Handlers on;
  bool focusable = false;          // takes keyboard focus and Tab traversal (needs a key)
  std::function<void()> onActivate;  // Enter or Space while focused
  std::optional<Color> focusRing;  // drawn 2 px wide around the node while focused from the keyboard
  double focusRadius = 0;
  Edges focusOutset;               // the ring stands this far outside the node (text links)

  // Filled in by layout and placement
  Size size;
  Offset offset;                   // relative to the parent's content origin
  Rect rect;                       // window coordinates, after scroll offsets and scales
  double scale = 1;                // Fitted: the scale applied to the child
  double contentHeight = 0;        // Scroll: the child's full height
  std::shared_ptr<const TextLayout> layout;  // Text and Paragraph
};

// Factories. Each returns a node the caller may adjust field by field before handing it on.
NodePtr box(NodePtr child = nullptr);
NodePtr column(std::vector<NodePtr> children, double gap = 0, Align cross = Align::Start);
NodePtr row(std::vector<NodePtr> children, double gap = 0, Align cross = Align::Center);
NodePtr stack(std::vector<NodePtr> children);
NodePtr text(std::string value, TextStyle style, Color color);
NodePtr paragraph(std::string value, TextStyle style, Color color, bool centred = false);
NodePtr paint(std::optional<double> width, std::optional<double> height, Painter painter);
NodePtr image(cairo_surface_t* surface, std::optional<double> width = {}, std::optional<double> height = {});
NodePtr scroll(std::string key, NodePtr child);     // vertical scrolling, wheel and keys
NodePtr fitted(NodePtr child);                      // scales the child down to fit, never up
NodePtr center(NodePtr child);
NodePtr padded(Edges padding, NodePtr child);
NodePtr sized(std::optional<double> width, std::optional<double> height, NodePtr child = nullptr);
NodePtr expanded(NodePtr child, double flex = 1);
NodePtr positioned(NodePtr child, std::optional<double> left, std::optional<double> top,
                   std::optional<double> right = {}, std::optional<double> bottom = {});
NodePtr keyed(std::string key, NodePtr node);

// Depth-first search by key; nullptr when absent.
Node* findByKey(Node& root, std::string_view key);

}  // namespace ksui
