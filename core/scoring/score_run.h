// The scores block of a finished run: per-target blocks, best figures per role, the headline, best
// engines, NPU utilization and token throughput. Pure: no I/O, no clock, no rounding.
#pragma once

#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/scoring/scoring_suite.h"
#include "core/scoring/target_score.h"

namespace ks {

// `marketed` is the NPU's marketed figure ({tops, act, source}), null or empty when unknown.
// Throws JsonTypeError when a figure that is compared or averaged is not a number.
Json scoreRun(const JsonArray& entries, const ScoringSuite& suite, const std::vector<ScoringTarget>& targets,
              const Json& marketed);
Json scoreRun(const JsonArray& entries, const Suite& suite, const std::vector<Target>& targets, const Json& marketed);

// Scored workload id -> the fastest eligible entry over all targets.
Json bestEngine(const JsonArray& entries, const ScoringSuite& suite);
// The NPU's best peak figure at the marketed precision against its marketed figure.
Json utilization(const JsonArray& entries, const ScoringSuite& suite, const std::string& npuTargetId,
                 const Json& marketed);
// "<target id> <workload id>" for every counted workload marked as screened outlier.
std::vector<std::string> screenedOutliers(const Json& scores);

}  // namespace ks
