/*
 * Fills a run context from its parts; the worker variant builds on the measured one and adds a
 * factory that makes a further process executor on each call.
 */
#include "engine/run/worker_run_context.h"

#include "core/worker/process_executor.h"
#include "core/scoring/marketed_figures.h"

namespace ks {

RunContext measuredRunContext(const Suite& suite, std::vector<std::shared_ptr<Backend>> backends, Json system,
                              std::string machineId, std::shared_ptr<BoxExecutor> executor) {
  RunContext ctx;
  ctx.suite = suite;
  ctx.backends = std::move(backends);
  // Must come before the move on the next line, after which the parameter can no longer be relied
  // on to hold the facts.
  ctx.spec = lookupSpec(system);
  ctx.system = std::move(system);
  ctx.machineId = std::move(machineId);
  ctx.executor = std::move(executor);
  return ctx;
}

RunContext workerRunContext(const Suite& suite, std::vector<std::shared_ptr<Backend>> backends, Json system,
                            std::string machineId, const std::vector<std::string>& command, const std::string& dataDir) {
  RunContext ctx = measuredRunContext(suite, std::move(backends), std::move(system), std::move(machineId),
                                      std::make_shared<ProcessExecutor>(command, dataDir));
  // Captures copies, because the factory lives on in the returned context after the caller's
  // arguments may be gone.
  ctx.executorFactory = [command, dataDir]() -> std::shared_ptr<BoxExecutor> {
    return std::make_shared<ProcessExecutor>(command, dataDir);
  };
  return ctx;
}

}  // namespace ks
