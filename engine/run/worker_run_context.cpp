#include "engine/run/worker_run_context.h"

#include "core/worker/process_executor.h"
#include "core/scoring/marketed_figures.h"

namespace ks {

RunContext workerRunContext(const Suite& suite, std::vector<std::shared_ptr<Backend>> backends, Json system,
                            std::string machineId, const std::vector<std::string>& command, const std::string& dataDir) {
  RunContext ctx;
  ctx.suite = suite;
  ctx.backends = std::move(backends);
  ctx.spec = lookupSpec(system);
  ctx.system = std::move(system);
  ctx.machineId = std::move(machineId);
  ctx.attemptSpacing = 10.0;
  ctx.executor = std::make_shared<ProcessExecutor>(command, dataDir);
  ctx.executorFactory = [command, dataDir]() -> std::shared_ptr<BoxExecutor> {
    return std::make_shared<ProcessExecutor>(command, dataDir);
  };
  return ctx;
}

}  // namespace ks
