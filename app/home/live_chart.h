// The live chart: one block of horizontal bars per workload row, one bar per unit, bar lengths eased by
// Motion toward the best TOPS so far, the previous run as ghost ticks, and a hover read-out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/state/home_state.h"
#include "app/ui/motion.h"
#include "ui/engine.h"

namespace ks::app {

struct LiveGeometry { double barHeight = 8, barGap = 3, rowGap = 9; };
LiveGeometry liveGeometry(size_t rows, size_t units);
double liveBlockHeight(const LiveGeometry& g, size_t units);
double liveChartHeight(size_t rows, bool showGhost, size_t units);
constexpr double kLiveTrackX = 76;
double liveScaleMax(const HomeState& s);
struct LiveTarget { Cell cell; double length = 0; };
std::vector<LiveTarget> liveTargets(const HomeState& s, double contentWidth);

// A row's name as its label column shows it: at most 66 px in the axis style, the scale limited to 1.5.
std::string liveRowLabel(const std::string& name, double textScale);

// A bar's Motion name keeps the cell as (workload, unit id) split at the first U+0000.
std::string barName(const Cell& cell);
Cell barCell(const std::string& name);

// "12.34", then "  +10%" against a ghost value above 0.
std::string hoverText(const HomeState& s, const Cell& cell);

// Where a bar's value text goes: inside the bar, ending 4 px before its right edge B, when B > W − 62,
// else 5 px after it. The previous run's tick (at tickX) never runs through the text: a text it would
// cross moves to the far side of the tick, inside the track. The text spans [left, left + width).
struct ValueTextPlace { double left = 0; bool inside = false; };
ValueTextPlace valueTextPlace(double B, double W, double textWidth, std::optional<double> tickX);

class LiveChart {
 public:
  explicit LiveChart(Motion& motion) : motion_(motion) {}
  // Sets the bars' targets for this state and width; pokes Motion when one changed.
  void retarget(const HomeState& s, double contentWidth);
  // The cell whose band holds y, when it has a result.
  std::optional<Cell> hit(const HomeState& s, double y) const;
  // True when the hover changed (the caller rebuilds).
  bool setHover(const HomeState& s, std::optional<Cell> cell);
  const std::optional<Cell>& hover() const { return hover_; }
  void paint(cairo_t* cr, ksui::Size size, const HomeState& s, double textScale) const;
  // The view: the canvas, its label and its pointer handlers; rebuild is called after a hover change.
  ksui::NodePtr view(const HomeState& s, double contentWidth, double textScale, std::function<void()> rebuild);

 private:
  Motion& motion_;
  std::optional<Cell> hover_;
  std::optional<double> width_;
  double targetWidth_ = 312;
};

}  // namespace ks::app
