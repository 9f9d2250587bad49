// Implicit colour transitions: a keyed node whose fill changes between builds eases to the new fill
// over its fillTransitionMs. The engine reconciles the fills after each build and writes the colours of
// each frame into the laid-out tree, so a moving colour costs a repaint, never a rebuild.
#pragma once

#include <map>
#include <string>

#include "ui/node.h"

namespace ksui {

class Transitions {
 public:
  // After a build: each keyed node's fill is its target; a changed target starts a transition from
  // the colour shown now. Keys that left the tree are forgotten. instant: targets are taken at once.
  void retarget(Node& root, double now, bool instant);
  // Writes the colours of now into the tree; true when any fill changed.
  bool apply(Node& root, double now);
  bool moving(double now) const;

 private:
  struct Entry {
    Color from, to;
    double start = 0, seconds = 0;
    Color at(double now) const;
  };
  std::map<std::string, Entry> entries_;
};

}  // namespace ksui
