// One attempt of one variant on one target: load, cold run, warm-up, the backend's timed loop,
// statistics, fidelity, eval-set metrics and gates, probes. Every failure but a stop becomes the stats
// object {"error": text}; the session is closed on every path.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/json/json.h"
#include "core/measure/clock.h"
#include "core/model/backend.h"
#include "core/model/measure_config.h"
#include "core/model/session.h"
#include "core/model/target.h"
#include "core/model/variant.h"
#include "core/model/workload.h"
#include "core/tensor/npz.h"

namespace ks {

struct MeasureOptions {
  ProgressFn progress;                          // handed to the timed loop
  std::function<void(const Json&)> partial;     // a copy of the stats once the timed figures are known
  StopCheck stopCheck;                          // true once a stop was requested
  std::optional<NDArrayMap> reference;          // outputs to compare with, before the workload's own reference
  std::optional<Variant> rivalVariant;          // loaded on the rival target by the contention probe
  Clock* clock = nullptr;                // the process stopwatch when null
};

struct AttemptStats {
  // The flat stats object, {"load_s", "prepared": true}, or {"error": text}.
  Json stats;
  // The cold inference's outputs ("_raw_output"); only with config.eval and a measured attempt.
  std::optional<NDArrayMap> rawOutput;

  // The stats object, moved out; an empty object when stats is not one.
  JsonObject takeStats();
};

// Throws only Stopped.
AttemptStats measure(Backend& backend, const Target& target, const Workload& workload, const Variant& variant,
                     const MeasureConfig& config, const MeasureOptions& options = {});

// Every float output of `a` that `b` has with the same element count agrees: cosine at least 0.999, or
// exactly equal elements when a norm is 0.
bool sameOutput(const NDArrayMap& a, const NDArrayMap& b);

// "ran as TF32" / "ran as FP32" for a peak workload on an onnxruntime:cuda target whose precision and
// SNR disagree; null otherwise.
Json cudaMathMismatch(const Target& target, const Workload& workload, const Variant& variant, const Json& snrDb);

// Seconds the probes run: minSeconds / 6, at least 0.25.
double probeSeconds(double minSeconds);

}  // namespace ks
