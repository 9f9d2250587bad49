// The home screen's blocks around the chart and the trend strip: status card, unit chips, last result,
// progress block, run button and quiet links. Each is a node factory over the home state and the
// screen's Motion; none keeps animation state of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/state/home_state.h"
#include "app/ui/layout_metrics.h"
#include "app/ui/motion.h"
#include "ui/engine.h"
#include "ui/node.h"

namespace ks::app {

// Text widths of the card's two columns for a card of width w.
struct CardColumns { double left = 0, right = 0; };
CardColumns cardColumns(double w);

// One chip of the unit row: its x and width in a canvas of width W.
struct ChipSlot { double x = 0, width = 0; };
std::vector<ChipSlot> chipSlots(size_t n, double W);
// The chips' unit ids in order; "" stands for the "NO NPU" placeholder.
std::vector<std::string> chipIds(const std::vector<Unit>& units);

// 1 to 3 dots that step with the Motion clock.
std::string breathingDots(double now);

struct PillLabel { std::string text; Color color; };
PillLabel pillLabel(const Motion& m, bool armedByKey);

// The processor text of the card's right column when nothing overrides it.
std::string fitProcessor(const HomeState& s, double width);
// The first line that fits the width; else the last one with only its leading name shortened, so that
// it keeps its figures; else (no name, or no room even for that) the last one cut at its end.
std::string fitTelemetry(const std::vector<std::string>& lines, const std::string& name, double width);
// The telemetry line and its colour.
std::pair<std::string, Color> telemetryLine(const HomeState& s, const Motion& m,
                                            const std::optional<std::string>& override, double width);

ksui::NodePtr statusCard(const HomeState& s, const Motion& m, const KsLayout& l,
                         const std::optional<std::string>& processorOverride);
ksui::NodePtr roleChips(const Motion& m, const KsLayout& l, double textScale);
ksui::NodePtr lastResult(const HomeState& s, const Motion& m, const KsLayout& l,
                         const std::optional<std::string>& telemetryOverride);
ksui::NodePtr progressBlock(const Motion& m, const KsLayout& l, const std::string& label, double textScale = 1);
// The progress label as it fits the width on one line: whole, else without its last "  ·  " parts
// (the score version goes before the cards), else shortened with "…".
std::string fitProgressLabel(const std::string& label, double width, double textScale = 1);

struct PillActions {
  std::function<void()> onPressed, onPressDown, onHover;  // onHover: after Motion.hovered changed
  bool armedByKey = false;
};
ksui::NodePtr pillButton(Motion& m, const KsLayout& l, PillActions actions);

struct QuietActionsSpec {
  bool hasReports = false;
  std::function<void()> onReports, onQuit;
  std::function<void()> onOpenLog;  // empty: no "Open log"
};
// A row of quiet links (faint, brightened while hovered, fading back through the motion's flashes).
ksui::NodePtr quietActions(ksui::Engine& engine, Motion* motion, const KsLayout& l, const QuietActionsSpec& spec);

}  // namespace ks::app
