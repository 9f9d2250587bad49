/*
 * Hands its arguments to runWorker and does not return; the Io goes unused.
 */
#include "cli/commands/worker_entry.h"

#include "engine/worker/serve_worker.h"

namespace ks {

[[noreturn]] int enterWorker(const ExtraBackendLibraries& extraLibraries, const std::string& dataDir, const std::string& packDir,
                Io&) {
  runWorker(extraLibraries, dataDir, packDir);
}

}  // namespace ks
