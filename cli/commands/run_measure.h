// The measuring part of `run`: the run driver with its executor, and what comes after the record.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/io.h"
#include "cli/console/console_events.h"
#include "core/json/json.h"
#include "core/model/backend.h"
#include "core/model/run_config.h"
#include "core/model/suite.h"

namespace ks {

struct MeasureRequest {
  const RunConfig* config = nullptr;
  const Suite* suite = nullptr;
  std::vector<std::shared_ptr<Backend>> backends;
  bool inProcess = false;
  Io* io = nullptr;
  Json system;
  std::string machineId;
  EventCallback events;
  std::function<bool()> stopRequested;
};

// Runs the whole benchmark and gives its record; blocks until the driver returns.
using MeasureFunction = std::function<Json(const MeasureRequest&)>;
// The run driver with a worker-process executor (an in-process one for --in-process in a dev build).
Json driverMeasure(const MeasureRequest& request);

}  // namespace ks
