// Pointer strokes for off-screen engines: a whole click where a person would aim it.
#pragma once

#include <string>

#include "ui/engine.h"

namespace kst {

inline ksui::Offset centreOf(const ksui::Node& n) {
  return {n.rect.x + n.rect.width / 2, n.rect.y + n.rect.height / 2};
}

// Moves the pointer to p and clicks there.
inline void tapAt(ksui::Engine& engine, ksui::Offset p) {
  engine.pointerMove(p);
  engine.pointerDown(p, 1);
  engine.pointerUp(p, 1);
}

// Clicks the centre of the node with the key; false when no node has it.
inline bool tapKey(ksui::Engine& engine, const std::string& key) {
  const ksui::Node* n = engine.find(key);
  if (!n) return false;
  tapAt(engine, centreOf(*n));
  return true;
}

}  // namespace kst
