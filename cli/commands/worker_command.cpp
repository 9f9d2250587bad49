#include <ostream>

#include "cli/commands/commands.h"
#include "cli/commands/worker_entry.h"
#include "core/config/build_config.h"
#include "engine/platform/data_folders.h"

namespace ks {

int workerCommand(const ParsedArgs& options, Io& io) {
  const BuildConfig& build = BuildConfig::current();
  std::optional<std::string> pack = options.value("workloads");
  if (!pack) pack = resolveWorkloadsDir(build, io.data());
  if (!pack) {
    io.err << "kestrum-cli worker: no workload pack\n" << std::flush;
    return 2;
  }
  ExtraBackendLibraries extra;
  if (build.env() == BuildEnv::dev) {
    for (const auto& value : options.list("backend-lib")) {
      size_t eq = value.find('=');
      if (eq == std::string::npos) continue;
      extra.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    }
  }
  const std::string data = options.value("data").value_or(io.data());
  return enterWorker(extra, data, *pack, io);
}

}  // namespace ks
