// Helpers of the shell's off-screen tests.
#pragma once

#include <string>

#include "ui/engine.h"

namespace kst {

// Moves the pointer to the centre of the node with the key and clicks there; false when no node has it.
inline bool tapKey(ksui::Engine& engine, const std::string& key) {
  ksui::Node* n = engine.find(key);
  if (!n) return false;
  ksui::Offset c{n->rect.x + n->rect.width / 2, n->rect.y + n->rect.height / 2};
  engine.pointerMove(c);
  engine.pointerDown(c, 1);
  engine.pointerUp(c, 1);
  return true;
}

}  // namespace kst
