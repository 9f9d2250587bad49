// The measure function of `run`: the run driver with a worker-process executor (or, in a dev build
// with --in-process, one that measures in this process).
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "cli/commands/run_measure.h"
#include "cli/commands/worker_command_line.h"
#include "core/driver/run_benchmark.h"
#include "core/json/py_json.h"
#include "core/measure/box_measure.h"
#include "core/measure/harness.h"
#include "core/files/atomic_write.h"
#include "core/results/identifiers.h"
#include "core/worker/in_process_executor.h"
#include "engine/run/worker_run_context.h"

namespace ks {

namespace {

// A run that failed after measuring keeps what it measured: its journal and entries go to
// <data>/failed_runs/ before the failure passes on.
void keepMeasured(const RunFailure& failure, const Io& io) {
  try {
    JsonObject kept{{"failure", Json(std::string(failure.what()))},
                    {"journal", failure.journal},
                    {"entries", Json(failure.entries)}};
    const std::filesystem::path path =
        std::filesystem::path(io.data()) / "failed_runs" / (fileStamp(wallNow()) + "_" + uuid4().substr(0, 8) + ".json");
    std::filesystem::create_directories(path.parent_path());
    atomicWrite(path, pyJsonDumps(Json(std::move(kept)), 1) + "\n");
    io.err << "kestrum-cli run: the measured entries were kept in " << path.string() << "\n";
  } catch (const std::exception& e) {
    io.err << "kestrum-cli run: the measured entries could not be kept: " << e.what() << "\n";
  }
}

}  // namespace

Json driverMeasure(const MeasureRequest& request) {
  const std::string data = request.io->data();
  RunContext ctx =
      request.inProcess
          ? measuredRunContext(*request.suite, request.backends, request.system, request.machineId,
                               std::make_shared<InProcessExecutor>(measure, defaultBoxMeasure, request.backends,
                                                                   *request.suite))
          : workerRunContext(*request.suite, request.backends, request.system, request.machineId,
                             workerCommandLine(*request.io, request.suite->dir.string()), data);
  try {
    return runBenchmark(*request.config, ctx, request.events, request.stopRequested);
  } catch (const RunFailure& failure) {
    keepMeasured(failure, *request.io);
    throw;
  }
}

}  // namespace ks
