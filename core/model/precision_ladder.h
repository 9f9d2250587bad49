// The built-in precision ladder: per backend (or backend/execution provider) and role, the precisions
// that matter for scored networks when a run asks for the default ladder.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/model/backend.h"
#include "core/model/target.h"
#include "core/model/variant.h"
#include "core/model/workload.h"

namespace ks {

using PrecisionLadder = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

// Parsed once per process.
const PrecisionLadder& precisionLadder();

// "<backend>/<ep>" first, then the backend's own entry, for the target's role.
std::optional<std::vector<std::string>> ladderLabels(const std::string& backend, const Target& target);

// Scored networks keep the variants on the ladder, or all of them when none is.
std::vector<Variant> onLadder(const Workload& workload, const std::string& backend, const Target& target,
                              const std::vector<Variant>& variants);

}  // namespace ks
