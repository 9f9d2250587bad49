// What the worker's measuring thread receives, fixed for the life of the worker.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/model/suite.h"
#include "core/worker/box_executor.h"

namespace ks {

using ExtraBackendLibraries = std::vector<std::pair<std::string, std::string>>;  // name -> library path

struct WorkerConfig {
  std::string packDir;
  std::string dataDir;
  // Registers the backends the jobs name: (data folder, loaded suite, extra libraries).
  std::function<void(const std::string&, const Suite&, const ExtraBackendLibraries&)> registerBackends;
  ExtraBackendLibraries extraLibraries;
  // The attempt harness, and the measurement of one card of a box total; without the latter a box
  // job ends with an error.
  MeasureFn measure;
  BoxMeasureFn boxMeasure;
};

}  // namespace ks
