/*
 * Looks up what a job names among its own backends and suite, calls the injected measuring
 * function directly and folds the ending into an AttemptResult. Ordinary and box jobs take the
 * same path and differ in the function called and the callbacks it gets. Lookup happens inside the
 * try block, so an unknown name comes back as an error result as well.
 */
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
    // Null entries are skipped; of two backends with one name the first wins.
    if (b && b->name() == name) return *b;
  }
  throw std::invalid_argument("no backend " + name);
}

AttemptResult InProcessExecutor::run(const Job& job, const ProgressFn& progress, const CancelledFn& cancelled) {
  try {
    const ResolvedJob r = resolveJob(job, [this](const std::string& name) -> Backend& { return backendFor(name); }, suite_);
    // Checked after the lookup, so an unknown name is reported ahead of a missing function.
    if (!measure_) throw std::logic_error("no measure function");
    MeasureOptions options;
    options.progress = progress;
    options.stopCheck = cancelled;
    options.reference = job.reference;
    if (r.rival) options.rivalVariant = *r.rival;
    AttemptStats attempt = measure_(r.backend, r.target, r.workload, r.variant, job.cfg, options);
    return AttemptDone{attempt.takeStats(), std::move(attempt.rawOutput)};
  } catch (const Stopped&) {
    // This handler stands before the general one, so a stop is not reported as an error.
    return AttemptStopped{};
  } catch (const std::exception& e) {
    return AttemptError{describeError(e)};
  }
}

AttemptResult InProcessExecutor::runBox(const Job& job, const ArmFn& arm, const CancelledFn& cancelled) {
  try {
    const ResolvedJob r = resolveJob(job, [this](const std::string& name) -> Backend& { return backendFor(name); }, suite_);
    if (!boxMeasure_) throw std::logic_error("no box measure function");
    JsonObject figures = boxMeasure_(r.backend, r.target, r.workload, r.variant, arm, cancelled);
    // A box job yields figures but no raw output.
    return AttemptDone{std::move(figures), std::nullopt};
  } catch (const Stopped&) {
    return AttemptStopped{};
  } catch (const std::exception& e) {
    return AttemptError{describeError(e)};
  }
}

}  // namespace ks
