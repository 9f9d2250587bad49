// The command line that starts a measurement worker for `run`.
#pragma once

#include <string>
#include <vector>

#include "cli/app/io.h"

namespace ks {

// <folder of this program>/kestrum-worker when it exists, else this program itself with "worker";
// then --workloads <pack folder> --data <data folder>.
std::vector<std::string> workerCommandLine(Io& io, const std::string& packDir);

}  // namespace ks
