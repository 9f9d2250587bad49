// Turns a run configuration, a suite and the process's backends into the ordered steps of a run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/model/backend.h"
#include "core/model/run_config.h"
#include "core/model/step.h"
#include "core/model/suite.h"
#include "core/model/target.h"

namespace ks {

struct BackendTarget {
  std::shared_ptr<Backend> backend;
  Target target;
};

struct Discovery {
  std::vector<std::shared_ptr<Backend>> available;
  std::vector<BackendTarget> pairs;  // the chosen targets, backend order then target order
  std::vector<std::string> notes;    // one per backend that cannot run, "<name>: <why>"
};

// Never fails because of one backend: one that throws or is unavailable becomes a note.
Discovery discover(const RunConfig& config, const std::vector<std::shared_ptr<Backend>>& backends);

// Peak tests first, then networks; within a workload by pair, then in variant order.
std::vector<Step> plan(const RunConfig& config, const Suite& suite, const std::vector<BackendTarget>& pairs);

// One row per "target" in first-seen order, then "Total". Throws JsonTypeError on a non-integer "repeats".
std::vector<PlanCount> planCounts(const std::vector<Json>& steps);

// {"version", "shapes", "formats"} of the standard-tier peak tests.
Json describePeak(const Suite& suite);

}  // namespace ks
