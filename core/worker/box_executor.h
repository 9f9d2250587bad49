// An executor turns jobs into attempt results, in the calling process or in a worker process.
#pragma once

#include <functional>
#include <optional>

#include "core/json/json.h"
#include "core/model/backend.h"
#include "core/model/measure_config.h"
#include "core/model/session.h"
#include "core/model/target.h"
#include "core/model/variant.h"
#include "core/model/workload.h"
#include "core/tensor/npz.h"
#include "core/worker/attempt_result.h"
#include "core/worker/box_window.h"
#include "core/worker/job.h"

namespace ks {

// Polled by the executor; true once the caller wants the attempt to end.
using CancelledFn = std::function<bool()>;
// Called once by a box job when its card is warmed up; blocks until the shared window is fixed.
using ArmFn = std::function<BoxWindow()>;
// Receives a copy of the stats as far as they are known before the later checks.
using PartialFn = std::function<void(const JsonObject& stats)>;

// What the attempt harness returns: the stats object and, apart from it, its "_raw_output".
struct MeasureOutcome {
  JsonObject stats;
  std::optional<NDArrayMap> rawOutput;
};

// Measures one attempt: (backend, target, workload, variant, cfg, progress, partial, stopCheck,
// reference or null, rival variant or null). Throws Stopped on a stop.
using MeasureFn = std::function<MeasureOutcome(Backend&, const Target&, const Workload&, const Variant&,
                                               const MeasureConfig&, const ProgressFn&, const PartialFn&,
                                               const StopCheck&, const NDArrayMap*, const Variant*)>;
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
