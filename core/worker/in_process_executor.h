// Measures in the calling process, on the caller's thread. Only a dev build's command line uses it.
#pragma once

#include <memory>
#include <vector>

#include "core/model/backend.h"
#include "core/model/suite.h"
#include "core/worker/box_executor.h"

namespace ks {

class InProcessExecutor : public BoxExecutor {
 public:
  InProcessExecutor(MeasureFn measure, BoxMeasureFn boxMeasure, std::vector<std::shared_ptr<Backend>> backends,
                    Suite suite);

  // Failures become AttemptError with the describeError text, Stopped becomes AttemptStopped.
  AttemptResult run(const Job& job, const ProgressFn& progress, const CancelledFn& cancelled) override;
  AttemptResult runBox(const Job& job, const ArmFn& arm, const CancelledFn& cancelled) override;
  void close() override {}

 private:
  Backend& backendFor(const std::string& name) const;

  MeasureFn measure_;
  BoxMeasureFn boxMeasure_;
  std::vector<std::shared_ptr<Backend>> backends_;
  Suite suite_;
};

}  // namespace ks
