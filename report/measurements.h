// The rows of a workload's "All measurements" table and its placement blocks.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "report/render_context.h"

namespace ks::report {

using TargetMap = std::map<std::string, const Json*>;  // target id -> target object of the record

struct Measurements {
  std::string rows;        // the table's rows
  std::string placements;  // the "Where it ran" blocks
};

// The entries of one workload, sorted by processor, target, precision and record order.
Measurements measurementRows(const RenderContext& ctx, const std::vector<const Json*>& entries, const TargetMap& targets);
// The execution-order strip and its caption; empty without segments.
std::string _placementStrip(const Json& placement);
// The output agreement of one measurement.
std::string _fidelityCell(const Json& stats);

}  // namespace ks::report
