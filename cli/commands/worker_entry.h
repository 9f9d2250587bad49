// Hands the process to the measurement worker loop.
#pragma once

#include <map>
#include <string>

#include "cli/app/io.h"

namespace ks {

// Serves the worker protocol on standard input and output and ends the process itself.
int enterWorker(const std::map<std::string, std::string>& extraLibraries, const std::string& dataDir,
                const std::string& packDir, Io& io);

}  // namespace ks
