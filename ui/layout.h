// Layout and placement of a node tree. Layout gives every node its size from the constraints of its
// parent; placement turns offsets into window rectangles, after scroll offsets and fitted scales.
#pragma once

#include <functional>
#include <limits>
#include <string>

#include "ui/node.h"

namespace ksui {

constexpr double kUnbounded = std::numeric_limits<double>::infinity();

struct Constraints {
  double minWidth = 0, maxWidth = kUnbounded, minHeight = 0, maxHeight = kUnbounded;
  static Constraints tight(Size s) { return {s.width, s.width, s.height, s.height}; }
  static Constraints loose(Size s) { return {0, s.width, 0, s.height}; }
  Size constrain(Size s) const;
};

struct LayoutContext {
  double textScale = 1;
  // The scroll offset kept for a scroll node's key (0 when none); placement clamps it.
  std::function<double(const std::string&)> scrollOffset;
};

// Lays out the tree; returns the root's size.
Size layoutTree(Node& root, Constraints constraints, const LayoutContext& ctx);
// Fills in every node's window rectangle, the root placed at origin.
void placeTree(Node& root, Offset origin, const LayoutContext& ctx);
// The furthest a scroll node can scroll.
double maxScroll(const Node& scrollNode);

// How far the content of the scroll node with that key grew above what it shows.
using KeepPlace = std::function<void(const std::string& scrollKey, double grown)>;
// Lays out the waiting paragraphs of the long texts that show inside clip (window coordinates, after
// placement), telling keepPlace what grew above the view of each scroll box around them. True when a
// paragraph was laid out: texts may have changed their heights and the tree must be laid out again.
bool layOutShownText(Node& root, Rect clip, const KeepPlace& keepPlace);

}  // namespace ksui
