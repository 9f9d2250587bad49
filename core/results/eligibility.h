// Whether a result entry may count toward a delivered score or as a peak figure.
#pragma once

#include <optional>
#include <string_view>

#include "core/json/json.h"

namespace ks {

// The share of the entry's work that ran on the accelerator, in percent: stats.placement.accel_pct
// as a real (true reads 1.0, false 0.0); absent for anything else.
std::optional<double> residency(const Json& entry);

// division "any" skips the division test; strict asks for gate_pass_strict exactly true.
bool eligible(const Json& entry, bool strict = false, std::string_view division = "standard");

// Whether the entry may count as a peak figure: rate and TOPS, gate_pass exactly true, and on an NPU or
// GPU at least 90 % on the accelerator. The division is not tested.
bool peakEligible(const Json& entry);

}  // namespace ks
