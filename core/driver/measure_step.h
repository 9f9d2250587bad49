// One attempt of a planned step: its job, the executor call and what the result means for the step.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/json/json.h"
#include "core/model/measure_config.h"
#include "core/model/step.h"
#include "core/tensor/npz.h"
#include "core/worker/box_executor.h"

namespace ks {

// Workload id -> the outputs of its first CPU attempt.
using CpuReferences = std::map<std::string, NDArrayMap>;

struct StepOutcome {
  std::optional<Json> stats;  // counts as an attempt of the step, even with an "error"
  std::optional<std::string> error;
  bool stopped = false;
  std::optional<NDArrayMap> rawOutput;  // the cold outputs, from an attempt that finished
};

// The job of one attempt: the CPU references stand in for a missing reference file, and deep probes
// on an NPU measure the first variant of the backend's GPU target beside it.
Job stepJob(const Step& step, const MeasureConfig& cfg, const CpuReferences& references);

// Maps an attempt result to the step's outcome.
StepOutcome stepOutcome(AttemptResult result);

StepOutcome measureStep(const Step& step, const MeasureConfig& cfg, const CpuReferences& references,
                        BoxExecutor& executor, const CancelledFn& cancelled, const ProgressFn& progress);

}  // namespace ks
