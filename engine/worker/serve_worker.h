// The measurement worker's side of the line protocol: the message thread, and the process entry that
// both kestrum-worker and the command line's "worker" command run.
#pragma once

#include <string>
#include <vector>

#include "engine/worker/worker_config.h"

namespace ks {

// Sweeps old exchange files, starts the measuring thread, writes "ready" once it can take jobs, then
// serves the lines read from `inputFd` until "quit" or the end of the input, writing every protocol
// line to `outputFd`. A fatal failure writes one "fatal" line and ends the process with exit code 70.
void serveWorker(const WorkerConfig& config, int inputFd, int outputFd);

// Moves the protocol off file descriptor 1 and points 1 at standard error, so that whatever a native
// library prints can never join or split a protocol line; then serves standard input and ends the
// process with exit code 0. Call it before any backend library is loaded.
[[noreturn]] void runWorker(const ExtraBackendLibraries& extraLibraries, const std::string& dataDir,
                            const std::string& packDir);

// The libraries of --backend-lib <name>=<path> values, in order; none unless `dev` (only dev builds take
// extra libraries). A value without "=" names nothing and is passed over.
ExtraBackendLibraries extraBackendLibraries(const std::vector<std::string>& values, bool dev);

// The worker command line: --workloads <pack folder> --data <data folder>, and in a dev build any
// number of --backend-lib <name>=<path>. Without them the pack and data folders are resolved as the
// program resolves them. Returns only for a command-line error (exit code 2, message on stderr).
int workerMain(const std::vector<std::string>& args);

}  // namespace ks
