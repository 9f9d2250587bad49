/*
 * Runs this process as a measurement worker, with a workload pack from --workloads or else the one
 * resolved for the build; without a pack it ends with code 2. Control does not come back from
 * runWorker.
 */
#include <ostream>

#include "cli/commands/commands.h"
#include "core/config/build_config.h"
#include "engine/platform/data_folders.h"
#include "engine/worker/serve_worker.h"

namespace ks {

int workerCommand(const ParsedArgs& options, Io& io) {
  const BuildConfig& build = BuildConfig::current();
  std::optional<std::string> pack = options.value("workloads");
  if (!pack) pack = resolveWorkloadsDir(build, io.data());
  if (!pack) {
    io.err << "kestrum-cli worker: no workload pack\n" << std::flush;
    return 2;
  }
  const std::string data = options.value("data").value_or(io.data());
  runWorker(extraBackendLibraries(options.list("backend-lib"), build.env() == BuildEnv::dev), data, *pack);
}

}  // namespace ks
