#include "cli/commands/slim_run.h"

namespace ks {

ComponentStore cliStore(Io& io) { return ComponentStore(io.data(), ComponentTable::compiled(), "linux-x64"); }

SlimStatus slimStatusOf(const RunConfig& config, const Suite& suite, const std::vector<std::shared_ptr<Backend>>& backends,
                        Io& io, const StoreLock* held) {
  return slimStatus(cliStore(io), config, suite, discover(config, backends).pairs, held);
}

}  // namespace ks
