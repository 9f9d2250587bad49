/*
 * Adapts the attempt harness to the MeasureFn signature by packing the loose callbacks and
 * optional pointers into MeasureOptions and moving the attempt's figures into a MeasureOutcome.
 */
#include "core/worker/harness_measure.h"

#include "core/measure/harness.h"

namespace ks {

MeasureFn harnessMeasure() {
  return [](Backend& backend, const Target& target, const Workload& workload, const Variant& variant,
            const MeasureConfig& cfg, const ProgressFn& progress, const PartialFn& partial, const StopCheck& stop,
            const NDArrayMap* reference, const Variant* rival) {
    MeasureOptions options;
    options.progress = progress;
    if (partial) {
      // The wrapper holds its own copy of the callback and drops stats that are not an object.
      options.partial = [partial](const Json& stats) {
        if (stats.isObject()) partial(stats.asObject());
      };
    }
    options.stopCheck = stop;
    if (reference) options.reference = *reference;
    if (rival) options.rivalVariant = *rival;
    AttemptStats attempt = measure(backend, target, workload, variant, cfg, options);
    MeasureOutcome out;
    // Stats of another kind leave out.stats as it was default-constructed.
    if (attempt.stats.isObject()) out.stats = std::move(attempt.stats.asObject());
    out.rawOutput = std::move(attempt.rawOutput);
    return out;
  };
}

}  // namespace ks
