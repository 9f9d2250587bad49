// How long the UI thread's main loop is kept from running while the engine host runs a quick
// benchmark (ONNX Runtime CPU, through kestrum-worker) and then keeps the record and writes the
// report. A 1 ms timer notes each time the loop gets to run; the longest gap between two notes is the
// longest block. Goal: under 16 ms (one frame).
// Usage: ui_gap_bench [pack folder]   (default: the bundled pack of the build)
#include <glib.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "app/state/engine_host.h"

namespace {

using Clock = std::chrono::steady_clock;

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Wall gaps include time the scheduler gave to other processes (the worker measuring on every core);
// the CPU time the UI thread spent between two turns is what the app itself kept the loop busy.
struct Gaps {
  Clock::time_point last = Clock::now();
  double lastCpu = threadCpuMs();
  double longestMs = 0, longestBusyMs = 0;
  long ticks = 0;
  void note() {
    const auto now = Clock::now();
    const double cpu = threadCpuMs();
    longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(now - last).count());
    longestBusyMs = std::max(longestBusyMs, cpu - lastCpu);
    last = now;
    lastCpu = cpu;
    ++ticks;
  }
  static int tick(void* self) {
    static_cast<Gaps*>(self)->note();
    return G_SOURCE_CONTINUE;
  }
};

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const std::string pack = argc > 1 ? argv[1] : KS_SHARE_DIR "/workloads";
  char tmpl[] = "/tmp/ks_ui_gap_XXXXXX";
  const std::string data = mkdtemp(tmpl);
  ks::app::AppEnv env;
  env.dataDir = data;
  env.workloadsDir = pack;
  env.config = std::make_shared<const ks::BuildConfig>(false, ks::BuildEnv::dev, ks::BuildConfig::Environment{});
  ks::app::HostSeams seams;
  seams.exeDir = KS_BIN_DIR;
  ks::app::LocalEngineHost host(env, ks::app::appInstallKeyStore, std::make_shared<ks::NoAttestation>(), {}, seams);

  ks::RunConfig config;
  config.roles = {"cpu"};
  config.workloads = std::vector<std::string>{"peak_512x512x8", "text_encoder"};
  config.quick = true;
  config.repeats = 2;
  config.measure.minSeconds = 1.0;
  config.measure.minIters = 10;
  config.measure.warmupIters = 3;

  if (getenv("KS_BENCH_VERBOSE")) {
    ks::app::Preview p = host.previewBlocking(config);
    for (const auto& n : p.problems) std::fprintf(stderr, "note: %s\n", n.c_str());
    std::fprintf(stderr, "%zu planned steps\n", p.steps.size());
  }
  Gaps gaps;
  g_timeout_add(1, &Gaps::tick, &gaps);
  long events = 0;
  bool finished = false, ok = false;
  ks::Json record;
  const auto t0 = Clock::now();
  host.run(config, [&](const ks::Json& e) { ++events; if (getenv("KS_BENCH_VERBOSE")) std::fprintf(stderr, "%s\n", e.dump().c_str()); }, [] { return false; }, [&](ks::app::Outcome<ks::Json> o) {
    ok = o.ok();
    if (ok) record = o.value(); else std::fprintf(stderr, "run failed: %s\n", ks::app::failureText(o.failure()).c_str());
    finished = true;
  });
  ks::app::pumpUntil([&] { return finished; }, 600);
  const double runS = std::chrono::duration<double>(Clock::now() - t0).count();
  const double runGap = gaps.longestMs, runBusy = gaps.longestBusyMs;
  bool kept = false, reported = false;
  if (ok) {
    host.keep(record, [&](ks::app::KeepResult) { kept = true; });
    host.writeReport(record, std::nullopt, [&](std::optional<std::string>) { reported = true; });
    ks::app::pumpUntil([&] { return kept && reported; }, 60);
  }
  const ks::Json entries = record.get("entries");
  std::printf("%zu entries\n", entries.isArray() ? entries.asArray().size() : 0);
  std::printf("run %.1f s, %ld events, %ld loop ticks\n", runS, events, gaps.ticks);
  std::printf("longest wall gap between two loop turns: %.1f ms during the run, %.1f ms with keep and report\n",
              runGap, gaps.longestMs);
  std::printf("longest UI-thread busy stretch (its CPU time between two turns): %.2f ms during the run, %.2f ms "
              "with keep and report\n", runBusy, gaps.longestBusyMs);
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("machine load average %.1f on %ld cores\n", load[0], sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("goal: UI thread busy under 16 ms at a stretch: %s\n", gaps.longestBusyMs < 16 ? "met" : "NOT met");
  fs::remove_all(data);
  return ok ? 0 : 1;
}
