// What a caller hands to the run driver besides the run configuration.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/measure/clock.h"
#include "core/model/backend.h"
#include "core/model/suite.h"
#include "core/config/pack_verification.h"
#include "core/worker/box_executor.h"

namespace ks {

using ExecutorFactory = std::function<std::shared_ptr<BoxExecutor>()>;

// How box totals are run.
struct BoxSettings {
  int64_t attempts = 3;
  double spacingSeconds = 10.0;  // between the starts of two attempts of one group
  double windowSeconds = 5.0;
  double sliceSeconds = 0.25;    // longest single sleep, so that a stop is seen promptly
};

struct RunContext {
  Suite suite;
  std::vector<std::shared_ptr<Backend>> backends;
  Json system = Json::object();
  std::string machineId;
  std::shared_ptr<BoxExecutor> executor;
  Json spec;  // the marketed figure, or null
  ExecutorFactory executorFactory;  // empty: this runner cannot run cards at the same time
  double attemptSpacing = 10.0;     // seconds between the starts of two attempts of one step
  double sliceSeconds = 0.25;       // longest single sleep of that wait

  Clock* clock = &Clock::system();  // what the driver reads and waits with; tests hand in a virtual one
  BoxSettings box;
  // Pack verification; verifyFiles when empty.
  std::function<Json(const Suite&, const std::vector<PackUse>&)> verify;
};

}  // namespace ks
