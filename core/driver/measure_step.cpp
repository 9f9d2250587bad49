/*
 * Runs one step on an executor: stepJob turns the step into a job, the executor runs it, and
 * stepOutcome folds the result into stats, an error text or a stopped flag.
 */
#include "core/driver/measure_step.h"

#include <utility>
#include <variant>

#include "core/driver/step_attempts.h"

namespace ks {

Job stepJob(const Step& step, const MeasureConfig& cfg, const CpuReferences& references) {
  Job job;
  job.backend = step.backend->name();
  job.target = step.target.id();
  job.workload = step.workload->id;
  job.variantId = step.variant.id;
  job.cfg = cfg;
  // A CPU reference is passed on only when the workload has no reference path of its own.
  if (!step.workload->referencePath) {
    auto ref = references.find(step.workload->id);
    if (ref != references.end()) job.reference = ref->second;
  }
  if (cfg.probes == "deep") {
    if (std::optional<Target> rival = step.backend->rivalTarget(step.target)) {
      // The rival variant is the first one selected for the rival target; with none selected, the
      // field is left unset.
      std::vector<Variant> variants = selectVariants(*step.workload, *step.backend, *rival);
      if (!variants.empty()) job.rivalVariantId = variants.front().id;
    }
  }
  return job;
}

StepOutcome stepOutcome(AttemptResult result) {
  StepOutcome out;
  if (auto* done = std::get_if<AttemptDone>(&result)) {
    if (!done->stats) {
      out.error = kFailedToLoadOrRun;
      return out;
    }
    const Json* ips = done->stats->find("ips");
    const Json* error = done->stats->find("error");
    // An error text without "ips" counts as a failed step; when "ips" is there, the error stays
    // inside the stats.
    if ((!ips || ips->isNull()) && error && error->isString()) {
      out.error = error->asString();
      return out;
    }
    out.stats = Json(std::move(*done->stats));
    out.rawOutput = std::move(done->rawOutput);
  } else if (auto* partial = std::get_if<AttemptCrashedAfterPartial>(&result)) {
    // The figures gathered before the crash are kept as stats, with the reason under their "error"
    // key, and out.error stays unset.
    JsonObject stats = std::move(partial->stats);
    stats.set("error", std::string(kAccuracyCheckPrefix) + partial->reason);
    out.stats = Json(std::move(stats));
  } else if (auto* crashed = std::get_if<AttemptCrashed>(&result)) {
    out.error = crashed->reason;
  } else if (auto* failed = std::get_if<AttemptError>(&result)) {
    out.error = failed->message;
  } else {
    // Any alternative not tested above lands here, so a new one in AttemptResult would be reported
    // as a stop.
    out.stopped = true;
  }
  return out;
}

StepOutcome measureStep(const Step& step, const MeasureConfig& cfg, const CpuReferences& references,
                        BoxExecutor& executor, const CancelledFn& cancelled, const ProgressFn& progress) {
  return stepOutcome(executor.run(stepJob(step, cfg, references), progress, cancelled));
}

}  // namespace ks
