// The measure function of `run`: the run driver with a worker-process executor (or, in a dev build
// with --in-process, one that measures in this process).
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "cli/commands/run_measure.h"
#include "cli/commands/worker_command_line.h"
#include "core/driver/box_measure.h"
#include "core/driver/run_benchmark.h"
#include "core/worker/harness_measure.h"
#include "core/worker/in_process_executor.h"
#include "core/worker/process_executor.h"
#include "engine/platform/marketed_figures.h"

namespace ks {

Json driverMeasure(const MeasureRequest& request) {
  RunContext ctx;
  ctx.suite = *request.suite;
  ctx.backends = request.backends;
  ctx.system = request.system;
  ctx.machineId = request.machineId;
  ctx.spec = lookupSpec(request.system);
  ctx.attemptSpacing = 10.0;
  const std::string data = request.io->data();
  if (request.inProcess) {
    ctx.executor = std::make_shared<InProcessExecutor>(harnessMeasure(), defaultBoxMeasure, request.backends,
                                                       *request.suite);
  } else {
    const std::vector<std::string> command = workerCommandLine(*request.io, request.suite->dir.string());
    ctx.executor = std::make_shared<ProcessExecutor>(command, data);
    ctx.executorFactory = [command, data]() -> std::shared_ptr<BoxExecutor> {
      return std::make_shared<ProcessExecutor>(command, data);
    };
  }
  return runBenchmark(*request.config, ctx, request.events, request.stopRequested);
}

}  // namespace ks
