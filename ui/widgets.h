// Ready-made controls on top of nodes: switch, progress bar and pop-up menu. The snack bar and the
// tooltip are engine overlays (Engine::showSnackBar, Node::tooltip); selectable text is Node::selectable.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/engine.h"

namespace ksui {

struct SwitchColors {
  Color trackOn{10, 132, 255, 255}, trackOff{28, 31, 42, 255}, thumb{244, 245, 247, 255}, focus{59, 155, 255, 255};
};

// A 36 × 20 switch; a tap, Enter or Space flips it through onChanged.
NodePtr switchNode(std::string key, bool value, std::function<void(bool)> onChanged, SwitchColors colors = {});

struct ProgressColors {
  Color track{28, 31, 42, 255}, value{10, 132, 255, 255};
};

// A bar of the given height filling its width; value 0..1, or none for an indeterminate bar whose
// stripe moves with the frame clock (held still without one), repainted every frame while shown.
NodePtr progressBar(std::string key, std::optional<double> value, const FrameScheduler* frames,
                    ProgressColors colors = {}, double height = 4);

struct MenuItem {
  std::string value;    // handed back on selection
  NodePtr child;        // the entry's content
  double height = 48;
  bool checked = false;  // draws a check mark at the right
  bool enabled = true;   // a disabled entry takes no tap or focus; its content shows it greyed
};

struct MenuStyle {
  Color background{20, 22, 30, 255};
  Color check{244, 245, 247, 255};
  double width = 220;
  double radius = 6;
};

// Opens a menu below the anchor's right edge (kept inside the window); a tap on an entry pops it with
// the entry's value, a tap outside or Escape with "". Entries are keyed "menu-item-<value>", a disabled
// one labelled "disabled".
void showMenu(Engine& engine, Rect anchor, std::vector<MenuItem> items,
              std::function<void(const std::string& value)> onSelected, MenuStyle style = {});

}  // namespace ksui
