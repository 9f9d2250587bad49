// What the placement report costs, each figure beside what it is measured against in the same run:
//   - time: the placement phase of one quick run against that run's wall time (no goal: the report
//     is five profiled runs of a copy of the session that no cache opens faster);
//   - memory: the peak (VmHWM) of one worker measuring the whole bundled pack with evaluation, and so
//     with the placement report, as a quick CPU run sends it, against the largest peak of one measured
//     session alone: a fresh worker per variant without evaluation (goal: within 1.3x). The report is
//     made while the measured session is open but has not run yet.
//   placement_cost_bench [--no-run] [--no-memory] [pack folder]
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/quiet_run.h"
#include "core/json/json.h"
#include "core/model/suite.h"
#include "core/worker/process_executor.h"
#include "proc_status.h"
#include "quick_jobs.h"

namespace fs = std::filesystem;

namespace {

double num(const ks::Json& map, const char* key) {
  const ks::Json v = map.isObject() ? map.get(key) : ks::Json(nullptr);
  return v.isNumber() ? v.asDouble() : 0.0;
}

// One quick run of kestrum-cli with its output thrown away; its exit code.
int quickRun(const fs::path& record) {
  return ksbench::runQuiet({std::string(KS_BIN_DIR) + "/kestrum-cli", "--accept-terms", "run", "--quick", "--no-save",
                            "--json", record.string()})
      .code;
}

bool placementShare(const fs::path& data) {
  const fs::path record = data / "quick.json";
  const int code = quickRun(record);
  std::ifstream in(record);
  if (code != 0 || !in) {
    std::printf("quick run: exit %d, no record\n", code);
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  const ks::Json timing = ks::Json::parse(text.str()).get("timing");
  const double wall = num(timing, "wall_s"), placement = num(timing.get("by_phase"), "placement_s");
  std::printf("quick run: placement %.2f s of %.2f s wall = %.1f %%\n", placement, wall,
              wall > 0 ? 100 * placement / wall : 0.0);
  return true;
}

// Runs the job; false when it does not end as done. Its stats go to *stats when given.
bool runJob(ks::ProcessExecutor& ex, const ks::Job& j, ks::Json* stats = nullptr) {
  const ks::AttemptResult r = ex.run(j, {}, [] { return false; });
  if (const auto* done = std::get_if<ks::AttemptDone>(&r)) {
    if (stats && done->stats) *stats = ks::Json(*done->stats);
    return true;
  }
  std::fprintf(stderr, "%s %s: %s\n", j.workload.c_str(), j.variantId.c_str(), ks::attemptKindName(r));
  return false;
}

bool packPeak(const fs::path& pack, const fs::path& data) {
  const ks::Suite suite = ks::loadSuite(pack);
  const std::vector<std::string> command = {KS_WORKER_PROGRAM, "--workloads", pack.string(), "--data", data.string()};
  std::printf("%-26s %18s %16s %11s %13s\n", "variant", "session alone MB", "pack so far MB", "median ms",
              "placement s");
  ks::ProcessExecutor whole(command, data);
  double largest = 0, peak = 0;
  std::string largestId;
  for (const auto& wp : suite.workloads) {
    if (wp->isLarge()) continue;  // a quick run leaves the large-batch peak out
    const std::vector<ks::Job> alone = ksbench::quickJobsOf(*wp, false), measured = ksbench::quickJobsOf(*wp, true);
    for (size_t i = 0; i < alone.size(); ++i) {
      ks::ProcessExecutor fresh(command, data);
      ks::Json stats;
      if (!runJob(fresh, alone[i]) || !runJob(whole, measured[i], &stats)) return false;
      const double a = ksbench::statusMb(fresh.workerPid(), "VmHWM");
      fresh.close();
      peak = ksbench::statusMb(whole.workerPid(), "VmHWM");
      if (a > largest) {
        largest = a;
        largestId = alone[i].variantId;
      }
      std::printf("%-26s %18.1f %16.1f %11.2f %13.3f\n", alone[i].variantId.c_str(), a, peak, num(stats, "median_ms"),
                  num(stats, "placement_s"));
    }
  }
  whole.close();
  std::printf("worker over the pack %.1f MB / largest session alone %.1f MB (%s) = %.2fx (goal <= 1.3x)\n", peak,
              largest, largestId.c_str(), largest > 0 ? peak / largest : 0.0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool run = true, memory = true;
  fs::path pack = KS_BUNDLED_PACK;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-run")
      run = false;
    else if (a == "--no-memory")
      memory = false;
    else
      pack = a;
  }
  char tmpl[] = "/tmp/ks_placement_cost_XXXXXX";
  const char* made = ::mkdtemp(tmpl);
  if (!made) return 1;
  const fs::path data = made;
  setenv("KESTRUM_DATA", data.c_str(), 1);
  bool ok = true;
  if (run) ok = placementShare(data) && ok;
  if (memory) ok = packPeak(pack, data / "worker") && ok;
  std::error_code ec;
  fs::remove_all(data, ec);
  return ok ? 0 : 1;
}
