// Pieces of the report's SVG bar charts: 720 wide, labels right-aligned at 240, bars from 250 with
// the top value 320 long and 12 high. Numbers are written as Python's str() writes them.
#pragma once

#include <string>
#include <vector>

#include "core/json/json.h"

namespace ks::report {

inline constexpr int kChartWidth = 720;
inline constexpr int kLabelX = 240;
inline constexpr int kBarX = 250;
inline constexpr double kBarSpan = 320.0;

// One bar of a workload chart.
struct ChartBar {
  std::string label;
  std::string cls;  // colour class
  double value;
  std::string sub;  // the faint text after the value
  bool off;         // drawn faint: mostly not on the accelerator
};

// The path data of one bar, square at its base and rounded at its outer corners; empty for w <= 0.
std::string _barPath(double y, double w);
// max(2, length) as Python keeps it: the integer 2 when the length is not above 2.
Json atLeastTwo(double length);
// 250 + length + 8, the start of a value text.
Json valueX(const Json& length);
// A workload's chart: one 28-high row per bar, the top value 320 long; empty without bars.
std::string _workloadChart(const std::vector<ChartBar>& bars);
// "<svg class='bars' viewBox='0 0 720 H' role='img' aria-label='…'>".
std::string chartOpen(int height, const std::string& ariaLabel);
// The base line and "</svg>".
std::string chartClose(int height);

}  // namespace ks::report
