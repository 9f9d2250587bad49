// The run's "timing" block as a display-ready view, and the plain-text table the console prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.h"

namespace ks {

struct EngineTime {
  std::string targetId;
  int64_t attempts = 0;
  double seconds = 0.0;      // every "_s" value of the engine, load included
  double loadSeconds = 0.0;
};

struct RunTimeView {
  double wallSeconds = 0.0;
  double packCheckSeconds = 0.0;
  std::vector<EngineTime> engines;                     // in the block's order
  std::vector<std::pair<std::string, double>> phases;  // labelled phases first, then unknown keys
};

// Phase key -> label, in display order.
const std::vector<std::pair<std::string, std::string>>& phaseLabels();

// None when the record has no "timing" object or an empty one. Values that are not numbers read as 0.
std::optional<RunTimeView> runTimeView(const Json& record);
// The console table; every line ends with a line feed.
std::string runTimeText(const RunTimeView& view);

// x in fixed point with `decimals` digits, an exact half rounded away from zero.
std::string fixedHalfAway(double x, int decimals);

}  // namespace ks
