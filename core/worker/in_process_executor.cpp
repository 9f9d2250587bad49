#include "core/worker/in_process_executor.h"

#include <stdexcept>
#include <utility>

#include "core/measure/error_text.h"
#include "core/model/stopped.h"
#include "core/worker/job_lookup.h"

namespace ks {

InProcessExecutor::InProcessExecutor(MeasureFn measure, BoxMeasureFn boxMeasure,
                                     std::vector<std::shared_ptr<Backend>> backends, Suite suite)
    : measure_(std::move(measure)),
      boxMeasure_(std::move(boxMeasure)),
      backends_(std::move(backends)),
      suite_(std::move(suite)) {}

Backend& InProcessExecutor::backendFor(const std::string& name) const {
  for (const auto& b : backends_) {
    if (b && b->name() == name) return *b;
  }
  throw std::invalid_argument("no backend " + name);
}

AttemptResult InProcessExecutor::run(const Job& job, const ProgressFn& progress, const CancelledFn& cancelled) {
  try {
    Backend& backend = backendFor(job.backend);
    const Target target = findJobTarget(backend, job.target);
    const Workload& workload = suite_.get(job.workload);
    const Variant& variant = findJobVariant(workload, job.variantId);
    const Variant* rival = findRivalVariant(workload, job.rivalVariantId);
    if (!measure_) throw std::logic_error("no measure function");
    MeasureOutcome outcome = measure_(backend, target, workload, variant, job.cfg, progress, PartialFn{}, cancelled,
                                      job.reference ? &*job.reference : nullptr, rival);
    return AttemptDone{std::move(outcome.stats), std::move(outcome.rawOutput)};
  } catch (const Stopped&) {
    return AttemptStopped{};
  } catch (const std::exception& e) {
    return AttemptError{describeError(e)};
  }
}

AttemptResult InProcessExecutor::runBox(const Job& job, const ArmFn& arm, const CancelledFn& cancelled) {
  try {
    Backend& backend = backendFor(job.backend);
    const Target target = findJobTarget(backend, job.target);
    const Workload& workload = suite_.get(job.workload);
    const Variant& variant = findJobVariant(workload, job.variantId);
    if (!boxMeasure_) throw std::logic_error("no box measure function");
    JsonObject figures = boxMeasure_(backend, target, workload, variant, arm, cancelled);
    return AttemptDone{std::move(figures), std::nullopt};
  } catch (const Stopped&) {
    return AttemptStopped{};
  } catch (const std::exception& e) {
    return AttemptError{describeError(e)};
  }
}

}  // namespace ks
