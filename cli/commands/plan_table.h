// The plan preview of `run --dry-run`.
#pragma once

#include <string>
#include <vector>

#include "core/model/step.h"

namespace ks {

// A line feed, the header, one row per count ("Total" last).
std::string planTable(const std::vector<PlanCount>& counts);

}  // namespace ks
