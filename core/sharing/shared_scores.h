// The shared half of a record that holds local-only results: what its scores and comparability are
// without the targets whose results never leave the machine.
#pragma once

#include <vector>

#include "core/json/json.h"
#include "core/model/run_config.h"
#include "core/model/suite.h"
#include "core/model/target.h"

namespace ks {

// When some of `targets` are local-only: sets "local_only", "shared_scores" (the other targets'
// scores with the box totals of `scores`), "shared_comparable" and "shared_not_comparable_because",
// and marks the record not comparable because of them. Leaves any other record as it is.
void addSharedScores(Json& record, const Json& scores, const JsonArray& entries, const std::vector<Target>& targets,
                     const RunConfig& config, const Suite& suite, const Json& spec);

}  // namespace ks
