// The worker's peak memory (VmHWM) over a pack: each workload alone in a fresh worker, then the
// whole pack in one worker, as a quick CPU run sends it. A worker that keeps what its jobs loaded
// grows with every workload; the goal is the whole pack within 1.3x of its largest single workload.
//   worker_memory_bench [pack folder]     (default: the bundled pack)
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/model/suite.h"
#include "core/worker/process_executor.h"
#include "proc_status.h"
#include "quick_jobs.h"

namespace fs = std::filesystem;

namespace {

// Runs the jobs; false when one does not end as done.
bool runAll(ks::ProcessExecutor& ex, const std::vector<ks::Job>& jobs) {
  for (const ks::Job& j : jobs) {
    const ks::AttemptResult r = ex.run(j, {}, [] { return false; });
    if (!std::holds_alternative<ks::AttemptDone>(r)) {
      std::fprintf(stderr, "%s %s: %s\n", j.workload.c_str(), j.variantId.c_str(), ks::attemptKindName(r));
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path pack = argc > 1 ? fs::path(argv[1]) : fs::path(KS_BUNDLED_PACK);
  char tmpl[] = "/tmp/ks_worker_memory_XXXXXX";
  const fs::path data = ::mkdtemp(tmpl);
  const ks::Suite suite = ks::loadSuite(pack);
  const std::vector<std::string> command = {KS_WORKER_PROGRAM, "--workloads", pack.string(), "--data", data.string()};

  std::printf("%-22s %14s %14s %16s\n", "workload", "alone peak MB", "pack peak MB", "pack after MB");
  ks::ProcessExecutor whole(command, data);
  double largestAlone = 0, wholePeak = 0;
  for (const auto& wp : suite.workloads) {
    const ks::Workload& w = *wp;
    if (w.isLarge()) continue;  // a quick run leaves the large-batch peak out
    const std::vector<ks::Job> jobs = ksbench::quickJobsOf(w, false);
    if (jobs.empty()) continue;
    ks::ProcessExecutor alone(command, data);
    if (!runAll(alone, jobs) || !runAll(whole, jobs)) return 1;
    const double a = ksbench::statusMb(alone.workerPid(), "VmHWM");
    wholePeak = ksbench::statusMb(whole.workerPid(), "VmHWM");
    largestAlone = std::max(largestAlone, a);
    std::printf("%-22s %14.1f %14.1f %16.1f\n", w.id.c_str(), a, wholePeak, ksbench::statusMb(whole.workerPid(), "VmRSS"));
    alone.close();
  }
  whole.close();
  const double ratio = largestAlone > 0 ? wholePeak / largestAlone : 0;
  std::printf("whole pack %.1f MB / largest single workload %.1f MB = %.2fx (goal <= 1.30x)\n", wholePeak,
              largestAlone, ratio);
  std::error_code ec;
  fs::remove_all(data, ec);
  return 0;
}
