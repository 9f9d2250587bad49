// The home screen's own frame cost during a run (build, layout and paint off-screen, results arriving
// and the bars easing) and how many frames it asks for once everything has settled.
//   build/bin/home_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "app/home/home_fixture.h"
#include "app/state/app_env.h"
#include "app/home/home_screen.h"
#include "core/worker/worker_test_util.h"

namespace {

using namespace ks::app;
using Clock = std::chrono::steady_clock;

// Sorts its own copy and takes the sample at the truncated rank: with 1200 samples, p 0.99 gives
// index 1187 and p 1.0 the largest. The vector must not be empty.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[size_t(p * double(v.size() - 1))];
}

}  // namespace

int main() {
  ks::testing::TempDir temp;
  AppEnv e;
  e.dataDir = temp.path().string();
  e.config = std::make_shared<const ks::BuildConfig>(false, ks::BuildEnv::dev, ks::BuildConfig::Environment{});
  // Simulated seconds. The run controller reads this variable by reference, so run time moves only
  // when step advances it.
  double clock = 0;
  ksui::Container container({appEnvProvider.overrideWithValue(e),
                             runControllerProvider.overrideWith([&] { return std::make_unique<RunController>([&] { return clock; }); })});
  ksui::Engine engine(&container);
  ksui::Media media;
  media.window = {368, 900};
  engine.setMedia(media);
  // The window behaviour needs the engine's plugins and timer, and the engine needs the container,
  // so this override can only be added once both exist.
  auto window = std::make_shared<WindowBehavior>(
      engine.plugins(), [&](int ms, std::function<void()> fn) { return engine.after(ms, std::move(fn)); }, [] {});
  container.updateOverrides({windowBehaviorProvider.overrideWithValue(window)});
  kstest::HandTicker* ticker = nullptr;
  MotionHost host = kstest::handHost(&ticker, 0.37);
  HomeScreen home(engine, {}, host, false);
  engine.runApp([&](ksui::BuildContext& ctx) { return home.build(ctx); });
  HomeModel& model = container.notifier(homeProvider);
  std::vector<Row> rows;
  for (int r = 0; r < 6; ++r) rows.push_back({"w" + std::to_string(r), "Workload " + std::to_string(r)});
  model.set({.rows = rows, .units = std::vector<ks::Unit>{{"cpu", "cpu", "", "CPU"}, {"gpu", "dgpu", "", "GPU"}},
             .planned = true, .activeUnit = Settable<std::string>(std::in_place, "gpu")});
  container.notifier(runControllerProvider).press();
  int64_t us = 0;
  std::vector<double> frames;
  // Clock and ticker advance before t0, so only drawFrame is timed, including whatever work
  // earlier model changes left for it.
  auto step = [&] {
    clock += 1.0 / 60;
    if (ticker && ticker->active) ticker->onTick(int64_t(clock * 1e6));
    auto t0 = Clock::now();
    engine.drawFrame(us += 16667);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  // 1200 steps of 1/60 s make 20 simulated seconds, with one result and one progress beat each
  // second.
  for (int i = 0; i < 1200; ++i) {
    if (i % 60 == 0) {
      // n runs from 0 to 19. Since 6 is even, even rows get only gpu results and odd rows only cpu
      // ones; from n = 6 the same six cells get new values, w0 on gpu going from 1.0 to 7.0.
      int n = i / 60;
      OrderedMap<Cell, double> stats = container.read(homeProvider).stats;
      stats.set({"w" + std::to_string(n % 6), n % 2 ? "cpu" : "gpu"}, 1.0 + n);
      model.set({.stats = stats});
      model._beat(ProgressBeat{double(i) / 12});
    }
    frames.push_back(step());
  }
  container.notifier(runControllerProvider).finish(RunPhase::complete);
  for (int i = 0; i < 600; ++i) step();  // the settle animations end
  // Counted from here, after ten simulated seconds of settling, so the difference printed below
  // covers only the last 120 steps.
  int64_t builds = engine.builds();
  bool ticking = ticker && ticker->active;
  for (int i = 0; i < 120; ++i) step();
  std::printf("home frame during a run: p50 %.2f ms, p99 %.2f ms, max %.2f ms over %zu frames\n",
              percentile(frames, 0.5), percentile(frames, 0.99), percentile(frames, 1.0), frames.size());
  std::printf("idle after settling: ticker %s, %lld builds in 2 s\n", ticking ? "running" : "stopped",
              static_cast<long long>(engine.builds() - builds));
  return 0;
}
