// The run context of a run measured in worker processes: what kestrum-cli and the desktop app both
// hand to the run driver.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/driver/run_context.h"
#include "core/json/json.h"
#include "core/model/backend.h"
#include "core/model/suite.h"
#include "core/worker/box_executor.h"

namespace ks {

// A run of the suite on the backends, measured by `executor`, with the system facts and their
// marketed figure; everything else keeps the driver's defaults (no executor factory: cards one after another).
RunContext measuredRunContext(const Suite& suite, std::vector<std::shared_ptr<Backend>> backends, Json system,
                              std::string machineId, std::shared_ptr<BoxExecutor> executor);

// A process executor of `command` (the worker's argument list) with the data folder for its exchange
// files, and a factory of more of them for box totals.
RunContext workerRunContext(const Suite& suite, std::vector<std::shared_ptr<Backend>> backends, Json system,
                            std::string machineId, const std::vector<std::string>& command, const std::string& dataDir);

}  // namespace ks
