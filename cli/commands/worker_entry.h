// Hands the process to the measurement worker loop.
#pragma once

#include <string>

#include "cli/app/io.h"
#include "engine/worker/worker_config.h"

namespace ks {

// Serves the worker protocol on standard input and output and ends the process itself.
[[noreturn]] int enterWorker(const ExtraBackendLibraries& extraLibraries, const std::string& dataDir,
                const std::string& packDir, Io& io);

}  // namespace ks
