// Whole runs through real worker processes: over the fake backend (a CPU and two identical discrete
// GPUs) and over the ONNX Runtime CPU target.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/driver/run_benchmark.h"
#include "core/model/suite.h"
#include "core/worker/process_executor.h"
#include "core/worker/worker_test_util.h"
#include "fakes/fake_backend_pack.h"

namespace {

namespace fs = std::filesystem;

// Handed over in the KS_FAKE_BACKEND environment variable, which worker processes inherit when
// they are started.
const char* kFakeBehaviour = R"({"targets": ["cpu", "dgpu2"], "placement": {"ep": "FakeEP", "accel_pct": 100.0}})";

// Passes every call on and remembers the window each card was given.
class WindowSpy : public ks::BoxExecutor {
 public:
  explicit WindowSpy(std::shared_ptr<ks::BoxExecutor> inner) : inner_(std::move(inner)) {}
  ks::AttemptResult run(const ks::Job& job, const ks::ProgressFn& p, const ks::CancelledFn& c) override {
    return inner_->run(job, p, c);
  }
  // Wraps arm instead of calling it here, so the inner executor still decides when the window is
  // asked for. The window is noted at that moment and passed on unchanged.
  ks::AttemptResult runBox(const ks::Job& job, const ks::ArmFn& arm, const ks::CancelledFn& c) override {
    return inner_->runBox(
        job,
        [&] {
          ks::BoxWindow w = arm();
          // Taken after arm() has returned, so the mutex covers only the push and not any wait
          // inside arm().
          std::lock_guard lock(mutex_);
          windows.push_back(w);
          return w;
        },
        c);
  }
  void close() override {
    ++closes;
    inner_->close();
  }
  // The tests read this without the lock, once the run has returned.
  std::vector<ks::BoxWindow> windows;
  int closes = 0;

 private:
  std::mutex mutex_;
  std::shared_ptr<ks::BoxExecutor> inner_;
};

// One run with its settings, executors and received events. The executor factory holds a pointer
// to this object, so it must stay at one address while ctx is in use; make() therefore hands it
// out behind a unique_ptr.
struct E2eRun {
  ks::testing::TempDir temp;
  // Built from temp, which must stay declared above it because members are initialised in
  // declaration order.
  fs::path pack = temp.path() / "pack";
  fs::path data = temp.path() / "data";
  std::vector<std::string> command;
  ks::RunConfig config;
  ks::RunContext ctx;
  std::vector<std::shared_ptr<WindowSpy>> executors;
  std::vector<std::pair<double, ks::Json>> events;  // (run clock, event)

  E2eRun(const fs::path& packDir, std::vector<std::shared_ptr<ks::Backend>> backends,
         const std::vector<std::string>& libs) {
    // Must be filled before the first spy() call below, which passes it to the ProcessExecutor.
    command = {KS_BIN_DIR "/kestrum-worker", "--workloads", packDir.string(), "--data", data.string()};
    for (const std::string& lib : libs) {
      command.push_back("--backend-lib");
      command.push_back(lib);
    }
    ctx.suite = ks::loadSuite(packDir);
    ctx.backends = std::move(backends);
    ctx.machineId = "e2e";
    // The first executor is made here and later ones by the factory on request. Both ways add to
    // executors, so element 0 is the one made here.
    ctx.executor = spy();
    ctx.executorFactory = [this] { return spy(); };
    ctx.attemptSpacing = 0.3;
    ctx.box.spacingSeconds = 0.3;
    // Seen again in the box test as 200000 microseconds between startUs and endUs.
    ctx.box.windowSeconds = 0.2;
    config.repeats = 2;
    config.measure.minSeconds = 0.01;
    config.measure.minIters = 10;
    config.measure.warmupIters = 2;
    config.measure.eval = true;
    config.repeatSeconds = 0.01;
    config.networkSeconds = 0.01;
  }

  // The list shares ownership of each spy, so its windows and close count can still be read after
  // the driver has let go of it.
  std::shared_ptr<WindowSpy> spy() {
    executors.push_back(std::make_shared<WindowSpy>(std::make_shared<ks::ProcessExecutor>(command, data)));
    return executors.back();
  }

  // Runs the benchmark to its end and returns the result record. Events are stored as they arrive,
  // stamped with the seconds since just before the driver was called; with the default argument
  // the run is not cancelled.
  ks::Json run(ks::CancelledFn cancelled = [] { return false; }) {
    // A steady clock does not jump when the system time is set, so the gaps between stamps can be
    // compared with the spacing.
    const auto t0 = std::chrono::steady_clock::now();
    return ks::runBenchmark(
        config, ctx,
        [&](const ks::EngineEvent& e) {
          events.emplace_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                              e.toJson());
        },
        cancelled);
  }

  // Returns copies in order of arrival. It also works while the run is still going on, which the
  // stop test uses in its cancel callback.
  std::vector<ks::Json> ofType(const std::string& type) const {
    std::vector<ks::Json> out;
    for (const auto& [t, e] : events)
      if (e.at("event") == ks::Json(type)) out.push_back(e);
    return out;
  }
};

// Sets the behaviour text before the test body starts anything and removes it afterwards, so that
// later tests in the same program do not see it.
class FakeBackendRun : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("KS_FAKE_BACKEND", kFakeBehaviour, 1); }
  void TearDown() override { ::unsetenv("KS_FAKE_BACKEND"); }

  // The pack is written into the fixture's own folder, which outlives the returned run. The same
  // library is used twice: opened here as the driver's backend and named to the workers as "fake="
  // plus its path.
  std::unique_ptr<E2eRun> make() {
    ks::testing::TempDir* holder = &temp_;
    kstest::writeFakePack(holder->path() / "pack", "driver-e2e");
    return std::make_unique<E2eRun>(holder->path() / "pack",
                                    std::vector<std::shared_ptr<ks::Backend>>{
                                        kstest::libraryBackend(KS_FAKE_BACKEND_LIB, "fake")},
                                    std::vector<std::string>{std::string("fake=") + KS_FAKE_BACKEND_LIB});
  }
  ks::testing::TempDir temp_;
};

TEST_F(FakeBackendRun, WholeRunWithBoxTotalOfTheTwoCards) {
  auto r = make();
  ks::Json record = r->run();

  EXPECT_EQ(record.at("schema"), ks::Json("kestrum.result/4"));
  const ks::Json plan = r->ofType("plan")[0].at("steps");
  ASSERT_EQ(plan.size(), 6u);  // peak and network on each of the three targets
  // Box total attempts get no entry of their own here; they are kept under "box".
  ASSERT_EQ(record.at("entries").size(), plan.size());
  for (const ks::Json& e : record.at("entries").asArray()) {
    EXPECT_TRUE(e.at("stats").isObject()) << e.dump();
    EXPECT_FALSE(e.contains("error")) << e.dump();
  }
  const ks::Json& timing = record.at("timing");
  for (const char* k : {"wall_s", "verify_s", "by_engine", "by_phase"}) EXPECT_TRUE(timing.contains(k)) << k;
  for (const char* k : {"load_s", "loop_s", "other_s", "verify_s", "setup_s"})
    EXPECT_TRUE(timing.at("by_phase").contains(k)) << k;
  EXPECT_EQ(timing.at("by_engine").size(), 3u);
  EXPECT_TRUE(record.at("verification").isObject());
  EXPECT_TRUE(record.at("verification").contains("verified"));
  EXPECT_TRUE(record.at("comparable").isBool());
  EXPECT_TRUE(record.at("not_comparable_because").isArray());
  EXPECT_TRUE(record.at("scores").isObject());

  // Attempts of one step start at least the spacing apart.
  std::map<int64_t, std::vector<double>> starts;
  // Groups the start times by plan step. Box total steps carry index -1 and are left out.
  for (const auto& [t, e] : r->events)
    if (e.at("event") == ks::Json("step") && e.at("index").asInt() >= 0) starts[e.at("index").asInt()].push_back(t);
  // The driver spaces starts on its own clock; the test stamps events when it receives them, so the
  // observed gap may come out a hair shorter than the configured 0.3 s.
  for (const auto& [index, times] : starts) {
    // One step event is expected per attempt, so the number of starts must equal the repeats the
    // plan states for that step.
    EXPECT_EQ(times.size(), static_cast<size_t>(plan[static_cast<size_t>(index)].at("repeats").asInt())) << index;
    for (size_t k = 1; k < times.size(); ++k) EXPECT_GE(times[k] - times[k - 1], 0.29) << index;
  }

  // The box total: three attempts of both cards in shared windows.
  std::vector<std::string> labels;
  for (const ks::Json& e : r->ofType("step"))
    if (e.at("index") == ks::Json(-1)) labels.push_back(e.at("step").at("label").asString());
  EXPECT_EQ(labels, (std::vector<std::string>{"Box total \u00b7 2 GPUs at once \u00b7 attempt 1/3",
                                              "Box total \u00b7 2 GPUs at once \u00b7 attempt 2/3",
                                              "Box total \u00b7 2 GPUs at once \u00b7 attempt 3/3"}));
  // One executor for each card: the one from the constructor and one from the factory.
  ASSERT_EQ(r->executors.size(), 2u);
  ASSERT_EQ(r->executors[0]->windows.size(), 3u);
  // Equal windows, attempt by attempt, show that both cards were measured over the same stretch of
  // time.
  EXPECT_EQ(r->executors[0]->windows, r->executors[1]->windows);
  for (const ks::BoxWindow& w : r->executors[0]->windows) EXPECT_EQ(w.endUs - w.startUs, 200000);
  ASSERT_TRUE(record.contains("box"));
  // Outer list by attempt, inner list by card. A count above zero shows that the card was really
  // working inside the window.
  const ks::Json& attempts = record.at("box").at("gpu").at("attempts");
  ASSERT_EQ(attempts.size(), 3u);
  for (const ks::Json& a : attempts.asArray()) {
    ASSERT_EQ(a.size(), 2u);
    for (const ks::Json& card : a.asArray()) EXPECT_GT(card.at("iters_in_window").asDouble(), 0.0) << card.dump();
  }
  const ks::Json& score = record.at("scores").at("box").at("gpu");
  EXPECT_EQ(score.at("cards"), ks::Json(2));
  EXPECT_EQ(score.at("counted"), ks::Json(3));
  for (const auto& e : r->executors) EXPECT_EQ(e->closes, 1);
  EXPECT_EQ(r->ofType("done").size(), 1u);
}

TEST_F(FakeBackendRun, StopAfterTheFirstAttempt) {
  auto r = make();
  // The callback looks at the events this same run is collecting and asks for a stop once the
  // first entry has arrived, so the record ends with one entry out of the six planned.
  ks::Json record = r->run([&] { return !r->ofType("entry").empty(); });
  EXPECT_EQ(record.at("stopped"), ks::Json(true));
  EXPECT_TRUE(record.at("scores").isNull());
  EXPECT_EQ(record.at("not_comparable_because")[0], ks::Json("stopped"));
  EXPECT_EQ(record.at("entries").size(), 1u);
  EXPECT_FALSE(record.contains("box"));
  // The box total was not reached, so the factory was not called; the constructor's executor must
  // still be closed once.
  EXPECT_EQ(r->executors.size(), 1u);
  EXPECT_EQ(r->executors[0]->closes, 1);
}

TEST(OrtCpuRun, SmallPackGivesAScoredRecord) {
  const fs::path pack = fs::path(KS_SOURCE_DIR) / "tests/fixtures/fidelity/pack";
  // With an empty library list, the worker command carries no --backend-lib option.
  E2eRun r(pack, {kstest::libraryBackend(KS_ORT_BACKEND_LIB, "onnxruntime", true)}, {});
  r.config.roles = {"cpu"};
  ks::Json record = r.run();
  ASSERT_EQ(record.at("entries").size(), r.ofType("plan")[0].at("steps").size());
  // Without this check an empty plan would match an empty entry list and the loop below would test
  // nothing.
  ASSERT_FALSE(record.at("entries").asArray().empty());
  for (const ks::Json& e : record.at("entries").asArray()) {
    ASSERT_TRUE(e.at("stats").isObject()) << e.dump();
    EXPECT_GT(e.at("stats").at("ips").asDouble(), 0.0);
  }
  EXPECT_EQ(record.at("stopped"), ks::Json(false));
  ASSERT_TRUE(record.at("scores").isObject());
  EXPECT_FALSE(record.at("scores").at("targets").asObject().empty()) << record.at("scores").dump();
}

}  // namespace
