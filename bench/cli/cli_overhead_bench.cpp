// Start-up times of `kestrum-cli --version` and `kestrum-cli devices`, and for one quick run the share
// of wall time inside timed loops, inside the rest of measuring, in the fixed attempt spacing, and in
// everything else (the tool's own overhead). Usage: cli_overhead_bench [runs] [--no-run]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/quiet_run.h"
#include "core/json/json.h"

namespace {

namespace fs = std::filesystem;

// Runs kestrum-cli with its output thrown away; gives (exit code, seconds).
std::pair<int, double> timeRun(const std::vector<std::string>& args) {
  // The program is named by its full path because runQuiet passes it to posix_spawn, which does
  // not search PATH.
  std::vector<std::string> argv{std::string(KS_BIN_DIR) + "/kestrum-cli"};
  argv.insert(argv.end(), args.begin(), args.end());
  const ksbench::QuietRun run = ksbench::runQuiet(std::move(argv));
  return {run.code, run.seconds};
}

void startup(const char* what, const std::vector<std::string>& args, int runs) {
  std::vector<double> times;
  int code = 0;
  for (int i = 0; i < runs; ++i) {
    auto [c, s] = timeRun(args);
    code = c;
    times.push_back(s * 1000);
  }
  // Sorting puts the minimum first and the maximum last. With 20 runs the median is element 10,
  // the upper of the two middle ones; the exit code shown is that of the last run.
  std::sort(times.begin(), times.end());
  std::printf("%-22s exit %d  min %7.2f ms  median %7.2f ms  max %7.2f ms  (%d runs)\n", what, code, times.front(),
              times[times.size() / 2], times.back(), runs);
}

// A missing or non-numeric field counts as 0, so a measuring phase absent from the record shifts
// into the remainder instead of stopping the report.
double num(const ks::Json& map, const char* key) {
  ks::Json v = map.get(key);
  return v.isNumber() ? v.asDouble() : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  // A first argument starting with a dash is not taken as the count, so --no-run alone leaves it
  // at 20.
  int runs = argc > 1 && argv[1][0] != '-' ? std::atoi(argv[1]) : 20;
  bool quickRun = true;
  for (int i = 1; i < argc; ++i) quickRun = quickRun && std::string(argv[i]) != "--no-run";
  fs::path data = fs::temp_directory_path() / ("kestrum_bench_" + std::to_string(getpid()));
  fs::create_directories(data);
  // Commands started later inherit this variable, so it has to be set before the first of them.
  // The process id in the folder's name keeps simultaneous benchmarks apart.
  setenv("KESTRUM_DATA", data.c_str(), 1);
  timeRun({"accept"});
  startup("kestrum-cli --version", {"--version"}, runs);
  startup("kestrum-cli devices", {"devices"}, runs);
  if (quickRun) {
    fs::path record = data / "quick.json";
    auto [code, wall] = timeRun({"run", "--quick", "--no-save", "--json", record.string()});
    std::ifstream in(record);
    if (code != 0 || !in) {
      std::printf("quick run: exit %d, no record\n", code);
    } else {
      std::stringstream text;
      text << in.rdbuf();
      ks::Json r = ks::Json::parse(text.str());
      ks::Json timing = r.get("timing");
      ks::Json phase = timing.get("by_phase");
      double recorded = num(timing, "wall_s");
      double loop = num(phase, "loop_s");
      double measuring = 0;
      for (const char* k : {"load_s", "warmup_s", "check_s", "eval_s", "placement_s", "probe_s", "prepare_s"})
        measuring += num(phase, k);
      double spacing = num(phase, "idle_s");
      // What is left of the whole process's wall time. With 20 s wall, 12 s of loops, 5 s of other
      // measuring and 2 s of spacing, 1 s remains, shown as 5.0 %.
      double overhead = wall - loop - measuring - spacing;
      std::printf("quick run: %.2f s wall (process), %.2f s recorded by the driver\n", wall, recorded);
      std::printf("  timed loops        %7.2f s  %5.1f %%\n", loop, 100 * loop / wall);
      std::printf("  rest of measuring  %7.2f s  %5.1f %%  (load, warm-up, checks, eval, placement, probes)\n",
                  measuring, 100 * measuring / wall);
      std::printf("  attempt spacing    %7.2f s  %5.1f %%\n", spacing, 100 * spacing / wall);
      std::printf("  everything else    %7.2f s  %5.1f %%  (goal: under 5 %%), of which:\n", overhead, 100 * overhead / wall);
      // These shares are read from the record, not derived from the remainder, so together with
      // the time outside the driver they need not add up to it exactly.
      const double verify = num(phase, "verify_s"), prep = num(phase, "other_s"), setup = num(phase, "setup_s");
      std::printf("    pack check             %7.2f s  %5.1f %%\n", verify, 100 * verify / wall);
      std::printf("    worker and input prep  %7.2f s  %5.1f %%\n", prep, 100 * prep / wall);
      std::printf("    set-up and scoring     %7.2f s  %5.1f %%\n", setup, 100 * setup / wall);
      std::printf("    outside the driver     %7.2f s  %5.1f %%  (start-up, discovery, summary, files)\n",
                  wall - recorded, 100 * (wall - recorded) / wall);
    }
  }
  fs::remove_all(data);
  return 0;
}
