/*
 * Eases the fill of keyed nodes by keeping one entry per key and computing its colour from the
 * time passed in. retarget must run on a newly built tree first, since it reads the fills as
 * targets before overwriting them. apply then writes later frames from the same entries, and
 * moving tells whether another is needed.
 */
#include "ui/transitions.h"

#include <algorithm>

namespace ksui {

namespace {

bool transitions(const Node& n) { return n.fillTransitionMs > 0 && n.fill && !n.key.empty(); }

template <typename F>
void eachTransitioning(Node& n, const F& f) {
  if (transitions(n)) f(n);
  for (auto& c : n.children) eachTransitioning(*c, f);
}

}  // namespace

Color Transitions::Entry::at(double now) const {
  if (seconds <= 0 || now >= start + seconds) return to;
  return mix(from, to, (now - start) / seconds);
}

void Transitions::retarget(Node& root, double now, bool instant) {
  std::map<std::string, Entry> seen;
  eachTransitioning(root, [&](Node& n) {
    auto old = entries_.find(n.key);
    Entry e{*n.fill, *n.fill, now, n.fillTransitionMs / 1000};
    if (old != entries_.end()) {
      e = old->second;
      // A change in mid-transition starts from the colour shown now and runs the full duration
      // again, so the fill doesn't jump.
      if (e.to != *n.fill) e = {instant ? *n.fill : e.at(now), *n.fill, now, n.fillTransitionMs / 1000};
    }
    n.fill = e.at(now);
    seen.emplace(n.key, e);
  });
  // Replacing the whole map drops the keys not met in this tree.
  entries_ = std::move(seen);
}

bool Transitions::apply(Node& root, double now) {
  bool changed = false;
  eachTransitioning(root, [&](Node& n) {
    auto it = entries_.find(n.key);
    if (it == entries_.end()) return;
    Color c = it->second.at(now);
    if (c == *n.fill) return;
    n.fill = c;
    changed = true;
  });
  return changed;
}

bool Transitions::moving(double now) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [now](const auto& kv) { return kv.second.at(now) != kv.second.to; });
}

}  // namespace ksui
