// One planned measurement, and the per-target counts of a plan.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/model/backend.h"
#include "core/model/suite.h"
#include "core/model/target.h"
#include "core/model/variant.h"

namespace ks {

struct Step {
  WorkloadPtr workload;
  std::shared_ptr<Backend> backend;
  Target target;
  Variant variant;
  int64_t repeats = 1;     // most attempts
  int64_t minRepeats = 1;  // attempts after which the repeat rule may settle early
  int64_t attempt = 1;

  // The step's identity in the run journal.
  Json key() const;
  // key() then the description keys the run events carry.
  Json toJson() const;
  // workload name · target name · precision
  std::string label() const;
};

struct PlanCount {
  std::string name;
  int64_t networks = 0;
  int64_t peak = 0;
  int64_t steps = 0;
  int64_t maxAttempts = 0;
  bool operator==(const PlanCount&) const = default;
};

}  // namespace ks
