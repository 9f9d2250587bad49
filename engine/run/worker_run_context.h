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

namespace ks {

// A process executor of `command` (the worker's argument list) with the data folder for its exchange
// files, a factory of more of them for box totals, the marketed figure of the system facts and the
// attempt spacing of a real run.
RunContext workerRunContext(const Suite& suite, std::vector<std::shared_ptr<Backend>> backends, Json system,
                            std::string machineId, const std::vector<std::string>& command, const std::string& dataDir);

}  // namespace ks
