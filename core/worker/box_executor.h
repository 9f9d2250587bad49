// An executor turns jobs into attempt results, in the calling process or in a worker process.
#pragma once

#include <functional>
#include <optional>

#include "core/json/json.h"
#include "core/measure/box_window.h"
#include "core/measure/harness.h"
#include "core/model/backend.h"
#include "core/model/measure_config.h"
#include "core/model/session.h"
#include "core/model/target.h"
#include "core/model/variant.h"
#include "core/model/workload.h"
#include "core/tensor/npz.h"
#include "core/worker/attempt_result.h"
#include "core/worker/job.h"

namespace ks {

// Polled by the executor; true once the caller wants the attempt to end.
using CancelledFn = std::function<bool()>;

// Measures one attempt, as the attempt harness's `measure` does; throws Stopped on a stop.
using MeasureFn = std::function<AttemptStats(Backend&, const Target&, const Workload&, const Variant&,
                                             const MeasureConfig&, const MeasureOptions&)>;
// Measures one card of a box total and returns its box figures.
using BoxMeasureFn = std::function<JsonObject(Backend&, const Target&, const Workload&, const Variant&,
                                              const ArmFn&, const StopCheck&)>;

class BoxExecutor {
 public:
  virtual ~BoxExecutor() = default;

  // One attempt; every failure inside it becomes a result.
  virtual AttemptResult run(const Job& job, const ProgressFn& progress, const CancelledFn& cancelled) = 0;
  // One card's part of a box total.
  virtual AttemptResult runBox(const Job& job, const ArmFn& arm, const CancelledFn& cancelled) = 0;
  // Releases what the executor holds.
  virtual void close() = 0;
};

}  // namespace ks
