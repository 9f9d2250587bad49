/*
 * Builds the nodes of a view tree and searches it by key. Each factory ends in make, which
 * allocates the node, sets its kind and takes over its children; the factory then fills in the
 * fields that matter for that kind. In contrast, expanded, positioned and keyed change the node
 * they are given and return the same pointer, so calls can be nested around one node.
 */
#include "ui/node.h"

namespace ksui {

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::Box: return "box";
    case Kind::Column: return "column";
    case Kind::Row: return "row";
    case Kind::Stack: return "stack";
    case Kind::Text: return "text";
    case Kind::Paragraph: return "paragraph";
    case Kind::Paint: return "paint";
    case Kind::Scroll: return "scroll";
    case Kind::Fitted: return "fitted";
    case Kind::Center: return "center";
    case Kind::Image: return "image";
  }
  // Reached only by a value that no case names, so a kind added to the enum without a case here is
  // reported as a box.
  return "box";
}

namespace {
// Null children are dropped and the rest keep their order. This lets a caller pass nullptr for an
// absent child, and lets findByKey and paintChildren dereference children unchecked.
NodePtr make(Kind kind, std::vector<NodePtr> children = {}) {
  auto n = std::make_shared<Node>();
  n->kind = kind;
  for (auto& c : children)
    if (c) n->children.push_back(std::move(c));
  return n;
}
}  // namespace

NodePtr box(NodePtr child) { return make(Kind::Box, {std::move(child)}); }

NodePtr column(std::vector<NodePtr> children, double gap, Align cross) {
  auto n = make(Kind::Column, std::move(children));
  n->gap = gap;
  n->cross = cross;
  return n;
}

NodePtr row(std::vector<NodePtr> children, double gap, Align cross) {
  auto n = make(Kind::Row, std::move(children));
  n->gap = gap;
  n->cross = cross;
  return n;
}

NodePtr stack(std::vector<NodePtr> children) { return make(Kind::Stack, std::move(children)); }

NodePtr text(std::string value, TextStyle style, Color color) {
  auto n = make(Kind::Text);
  n->text = std::move(value);
  n->style = std::move(style);
  n->color = color;
  return n;
}

NodePtr paragraph(std::string value, TextStyle style, Color color, bool centred) {
  auto n = text(std::move(value), std::move(style), color);
  n->kind = Kind::Paragraph;
  n->centred = centred;
  return n;
}

NodePtr paint(std::optional<double> width, std::optional<double> height, Painter painter) {
  auto n = make(Kind::Paint);
  n->width = width;
  n->height = height;
  n->painter = std::move(painter);
  return n;
}

NodePtr image(cairo_surface_t* surface, std::optional<double> width, std::optional<double> height) {
  auto n = make(Kind::Image);
  n->image = surface;
  n->width = width;
  n->height = height;
  return n;
}

NodePtr scroll(std::string key, NodePtr child) {
  auto n = make(Kind::Scroll, {std::move(child)});
  n->key = std::move(key);
  n->clip = true;
  return n;
}

NodePtr fitted(NodePtr child) { return make(Kind::Fitted, {std::move(child)}); }
NodePtr center(NodePtr child) { return make(Kind::Center, {std::move(child)}); }

NodePtr padded(Edges padding, NodePtr child) {
  auto n = box(std::move(child));
  n->padding = padding;
  return n;
}

NodePtr sized(std::optional<double> width, std::optional<double> height, NodePtr child) {
  auto n = box(std::move(child));
  n->width = width;
  n->height = height;
  return n;
}

NodePtr expanded(NodePtr child, double flex) {
  // make would drop a null child; an empty box in its place still carries the flex share and so
  // works as a spacer.
  if (!child) child = box();
  child->flex = flex;
  return child;
}

NodePtr positioned(NodePtr child, std::optional<double> left, std::optional<double> top,
                   std::optional<double> right, std::optional<double> bottom) {
  // All four sides are written, so an omitted side clears a value set earlier.
  child->left = left;
  child->top = top;
  child->right = right;
  child->bottom = bottom;
  return child;
}

NodePtr keyed(std::string key, NodePtr node) {
  node->key = std::move(key);
  return node;
}

Node* findByKey(Node& root, std::string_view key) {
  // A node is tested before its children, so with duplicate keys the first in tree order wins. The
  // pointer is borrowed from the tree.
  if (root.key == key) return &root;
  for (auto& c : root.children)
    if (Node* hit = findByKey(*c, key)) return hit;
  return nullptr;
}

}  // namespace ksui
