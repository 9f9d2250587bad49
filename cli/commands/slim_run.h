// What the commands of a slim build share: the store of the data folder and its plan.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "cli/app/io.h"
#include "core/components/component_store.h"
#include "core/components/slim_build.h"
#include "core/components/slim_status.h"

namespace ks {

// The data folder's store with the built-in table.
ComponentStore cliStore(Io& io);

// Discovers the backends' pairs and plans the configuration against the store.
SlimStatus slimStatusOf(const RunConfig& config, const Suite& suite, const std::vector<std::shared_ptr<Backend>>& backends,
                        Io& io, const StoreLock* held);

// The download gate of a slim build's run: takes the store lock into `lock` (kept by the caller to the
// end of the run), then downloads what the plan lacks. -1 when the run goes on, else its exit code.
int slimRunGate(const RunConfig& config, const Suite& suite, const std::vector<std::shared_ptr<Backend>>& backends,
                Io& io, bool jsonProgress, std::optional<StoreLock>& lock);

}  // namespace ks
