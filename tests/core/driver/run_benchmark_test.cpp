/*
 * Runs the whole driver against a scratch pack, a fake backend and scripted executors, then checks
 * the returned record, the events and the jobs the executors saw. Most tests build a DriverRun,
 * adjust its config or context, and call run(). The script decides what each job returns, and a
 * virtual clock replaces real waiting, so spacing and idle time can be checked exactly. The cases
 * cover planning, repeats, failures, stopping, box totals, known crashes and the preparing of
 * engines.
 */
#include "core/driver/run_benchmark.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/driver/driver_doubles.h"

namespace {

using kstest::EventLog;
using kstest::goodStats;
using kstest::ScriptedExecutor;
using ks::test::VirtualClock;

// Owns all that one run needs. It must stay where it was built: the executor and the context point
// at its clock, and the executor factory captures this. The clock is declared before the executor
// because the constructor passes its address on.
struct DriverRun {
  kstest::DriverPack pack;
  VirtualClock clock{1000.0};
  std::shared_ptr<kstest::ListBackend> backend;
  std::shared_ptr<ScriptedExecutor> executor;
  std::vector<std::shared_ptr<ScriptedExecutor>> made;  // by the executor factory
  ks::RunConfig config;
  ks::RunContext ctx;
  EventLog log;

  // The default backend has the CPU target alone; gpus adds two identical cards, which is what a
  // box total needs. Without factory, the context has no way to make a second executor.
  explicit DriverRun(ScriptedExecutor::Answer answer, bool gpus = false, bool factory = true)
      : backend(kstest::driverBackend(gpus)), executor(std::make_shared<ScriptedExecutor>(answer, &clock)) {
    config.repeats = 3;
    config.peak = true;
    ctx.suite = pack.suite;
    ctx.backends = {backend};
    ctx.system = ks::Json::object({{"os", "Linux"}});
    ctx.machineId = "m-1";
    ctx.executor = executor;
    ctx.clock = &clock;
    ctx.box.spacingSeconds = 10.0;
    ctx.box.windowSeconds = 0.05;
    if (factory)
      ctx.executorFactory = [this, answer] {
        // The null clock means that a factory-made executor does not move the run's virtual time.
        // Each one is kept in made, so a test can look at it after the run.
        made.push_back(std::make_shared<ScriptedExecutor>(answer, nullptr));
        return made.back();
      };
  }

  ks::Json run(ks::CancelledFn cancelled = [] { return false; }) {
    return ks::runBenchmark(config, ctx, log.fn(), cancelled);
  }
};

// Rates that never agree, so every planned attempt is made.
ks::AttemptResult spreadRates(const ks::Job&, int call) {
  // The number counts all jobs of the executor, not those of one step: call 0 gives 100 and 1
  // TOPS, call 1 gives 110 and 2 TOPS, whichever workload asked.
  return ks::AttemptDone{goodStats(100.0 + 10.0 * call, 1.0 + call), std::nullopt};
}

// Gives the first entry that matches both names, or a null value when there is none.
ks::Json entryFor(const ks::Json& record, const std::string& workload, const std::string& target) {
  for (const ks::Json& e : record.at("entries").asArray())
    if (e.at("workload") == ks::Json(workload) && e.at("target") == ks::Json(target)) return e;
  return nullptr;
}

TEST(RunBenchmark, EmptyPlanStillGivesARecord) {
  DriverRun r(spreadRates);
  // The fake backend has no such target, so the filter leaves no steps.
  r.config.targets = std::vector<std::string>{"ort:none"};
  ks::Json record = r.run();
  ASSERT_GE(r.log.events.size(), 3u);
  EXPECT_EQ(r.log.events[0].at("event"), ks::Json("plan"));
  EXPECT_EQ(r.log.events[0].at("steps").size(), 0u);
  EXPECT_EQ(r.log.logs(), std::vector<std::string>{"nothing to run: no workload variant matches any target"});
  EXPECT_EQ(r.log.events.back().at("event"), ks::Json("done"));
  EXPECT_EQ(record.at("schema"), ks::Json("kestrum.result/4"));
  EXPECT_EQ(record.at("entries").size(), 0u);
  EXPECT_EQ(record.at("timing").at("by_engine").size(), 0u);
  EXPECT_TRUE(r.executor->jobs.empty());
  // The executor is closed once even though it was never given a job.
  EXPECT_EQ(r.executor->closes, 1);
}

TEST(RunBenchmark, AttemptsOfAStepAreSpacedAndTheWaitIsIdleTime) {
  DriverRun r(spreadRates);
  ks::Json record = r.run();
  // cpu only: the peak test gets 2*3-1 = 5 attempts, the network 3.
  std::vector<double> peakStarts, netStarts;
  // The executor records jobs and starts in step with each other, so one index serves both lists.
  for (size_t k = 0; k < r.executor->jobs.size(); ++k)
    (r.executor->jobs[k].workload == "peak_fp16" ? peakStarts : netStarts).push_back(r.executor->starts[k]);
  ASSERT_EQ(peakStarts.size(), 5u);
  ASSERT_EQ(netStarts.size(), 3u);
  // The gap is measured from start to start. With 3 s an attempt, the peak test at 0 and the
  // network at 3 leave 4 s of waiting before the peak test may start again at 10. The small
  // tolerance absorbs rounding from adding up many sleeps.
  for (const auto* starts : {&peakStarts, &netStarts})
    for (size_t k = 1; k < starts->size(); ++k) EXPECT_GE((*starts)[k] - (*starts)[k - 1], 10.0 - 1e-9);
  EXPECT_FALSE(r.clock.sleeps.empty());
  // A long wait is cut into sleeps of at most a quarter second, so 4 s take 16 sleeps or more.
  for (double s : r.clock.sleeps) EXPECT_LE(s, 0.25);
  const ks::Json& byPhase = record.at("timing").at("by_phase");
  ASSERT_TRUE(byPhase.contains("idle_s"));
  EXPECT_GT(byPhase.at("idle_s").asDouble(), 0.0);
  std::vector<std::string> keys = byPhase.asObject().keys();
  EXPECT_EQ(keys.back(), "setup_s");
  EXPECT_EQ(keys[keys.size() - 2], "idle_s");
  // The 5 peak attempts and the 3 network attempts both ran on the CPU target.
  EXPECT_EQ(record.at("timing").at("by_engine").at("ort:cpu").at("attempts"), ks::Json(8));
  // Later attempts go without probes and eval; the first network attempt keeps them.
  for (size_t k = 0; k < r.executor->jobs.size(); ++k)
    if (r.executor->jobs[k].workload == "net") {
      // The first pass runs the peak test as job 0 and the network as job 1, so index 1 is the
      // network's first attempt.
      EXPECT_EQ(r.executor->jobs[k].cfg.eval, k == 1) << k;
    }
  EXPECT_EQ(record.at("entries").size(), 2u);
  EXPECT_TRUE(record.at("scores").isObject());
  EXPECT_TRUE(record.contains("verification"));
  EXPECT_EQ(record.at("pack_verified"), record.at("verification").at("verified"));
  EXPECT_TRUE(record.contains("comparable"));
  // Progress never goes back and ends at 1.
  double last = 0;
  // Fractions may repeat from one event to the next; the tolerance only forgives rounding.
  for (const ks::Json& p : r.log.ofType("progress")) {
    EXPECT_GE(p.at("fraction").asDouble(), last - 1e-12);
    last = std::max(last, p.at("fraction").asDouble());
  }
  EXPECT_DOUBLE_EQ(last, 1.0);
}

TEST(RunBenchmark, FailedAttempts) {
  // The network's first attempt fails: one entry with the error and no more attempts. The peak test's
  // second attempt crashes: no entry event for it, and the final entry lists it.
  auto calls = std::make_shared<int>(0);
  // The peak calls are counted apart because the executor's own number includes the network's job.
  // The counter is held by shared pointer so that copies of the script go on with the same count.
  DriverRun r([calls](const ks::Job& job, int) -> ks::AttemptResult {
    int& peakCalls = *calls;
    if (job.workload == "net") return ks::AttemptError{"NativeBackendError: no such op"};
    if (++peakCalls == 2) return ks::AttemptCrashed{"crashed (SIGSEGV)"};
    return ks::AttemptDone{goodStats(100.0 * peakCalls, 1.0 * peakCalls), std::nullopt};
  });
  ks::Json record = r.run();
  ks::Json net = entryFor(record, "net", "ort:cpu");
  EXPECT_TRUE(net.at("stats").isNull());
  EXPECT_EQ(net.at("error"), ks::Json("NativeBackendError: no such op"));
  int netJobs = 0;
  for (const ks::Job& j : r.executor->jobs) netJobs += j.workload == "net";
  EXPECT_EQ(netJobs, 1);
  ks::Json peak = entryFor(record, "peak_fp16", "ort:cpu");
  EXPECT_EQ(peak.at("crashed_attempts").dump(), R"x([{"attempt":2,"why":"crashed (SIGSEGV)"}])x");
  // Entry events that carry an attempt number report single attempts; the crashed one must not be
  // among them.
  for (const ks::Json& e : r.log.ofType("entry"))
    if (e.at("entry").at("workload") == ks::Json("peak_fp16") && e.at("entry").contains("attempt")) {
      EXPECT_NE(e.at("entry").at("attempt"), ks::Json(2));
    }
  // The entry in the finished record is the settled one, without the mark of an interim result.
  EXPECT_FALSE(peak.contains("provisional"));
}

TEST(RunBenchmark, StopAfterTheFirstAttempt) {
  DriverRun r(spreadRates, /*gpus=*/true);
  int polls = 0;
  // Stays false until the executor has recorded a job and is true from then on. The first attempt
  // thus runs to its end, and no second one starts.
  ks::Json record = r.run([&] { return !r.executor->jobs.empty() && ++polls > 0; });
  EXPECT_EQ(r.executor->jobs.size(), 1u);
  EXPECT_EQ(record.at("stopped"), ks::Json(true));
  EXPECT_TRUE(record.at("scores").isNull());
  // Two identical cards would qualify for a box total, but the stop comes first, so there is
  // neither a box section nor a second executor.
  EXPECT_FALSE(record.contains("box"));
  EXPECT_EQ(record.at("not_comparable_because")[0], ks::Json("stopped"));
  EXPECT_EQ(record.at("entries").size(), 1u);
  EXPECT_EQ(r.executor->closes, 1);
  EXPECT_TRUE(r.made.empty());
}

TEST(RunBenchmark, RawOutputNeverReachesAnEntry) {
  // The result carries the marker in its stats and a map of arrays beside them, as an attempt with
  // raw output would.
  DriverRun r([](const ks::Job&, int call) -> ks::AttemptResult {
    ks::JsonObject stats = goodStats(100.0 + 10 * call, 1.0);
    stats.set("_raw_output", "outputs");
    return ks::AttemptDone{stats, ks::NDArrayMap{}};
  });
  r.config.repeats = 1;
  ks::Json record = r.run();
  // Searching the dumped text also finds the key when it is nested deep inside an event.
  for (const ks::Json& e : r.log.events) EXPECT_EQ(e.dump().find("_raw_output"), std::string::npos);
}

TEST(RunBenchmark, BoxTotalOfTwoIdenticalCards) {
  DriverRun r(spreadRates, /*gpus=*/true);
  // This lowers the repeats of ordinary steps only; the box total keeps its own number of
  // attempts, three here.
  r.config.repeats = 1;
  ks::Json record = r.run();
  std::vector<ks::Json> boxSteps;
  // Box attempts are not steps of the plan and are announced with index -1.
  for (const ks::Json& e : r.log.ofType("step"))
    if (e.at("index") == ks::Json(-1)) boxSteps.push_back(e.at("step"));
  ASSERT_EQ(boxSteps.size(), 3u);
  for (int m = 1; m <= 3; ++m) {
    const ks::Json& s = boxSteps[m - 1];
    EXPECT_EQ(s.at("label"), ks::Json("Box total \u00b7 2 GPUs at once \u00b7 attempt " + std::to_string(m) + "/3"));
    EXPECT_EQ(s.at("target_name"), ks::Json("2 \u00d7 Fake GPU 16GB"));
    EXPECT_EQ(s.asObject().keys(), (std::vector<std::string>{"kind", "phase", "role", "workload_name", "target_name",
                                                             "unit", "attempt", "repeats", "label"}));
  }
  std::vector<std::string> boxLogs;
  for (const std::string& l : r.log.logs())
    if (l.rfind("box total", 0) == 0) boxLogs.push_back(l);
  // Each of the two cards reports 40.0 TOPS, so each attempt adds up to 80.0.
  EXPECT_EQ(boxLogs, (std::vector<std::string>{"box total GPU attempt 1: 80.0 TOPS", "box total GPU attempt 2: 80.0 TOPS",
                                               "box total GPU attempt 3: 80.0 TOPS"}));
  // Both cards measured in the same windows, one per attempt.
  ASSERT_EQ(r.made.size(), 1u);
  // The run's own executor serves one card, so the factory had to supply just one more for the
  // other.
  ASSERT_EQ(r.executor->windows.size(), 3u);
  // Equal lists show that both cards armed at the same barrier in each attempt; separate windows
  // would measure the cards at different times.
  EXPECT_EQ(r.made[0]->windows, r.executor->windows);
  EXPECT_EQ(r.made[0]->closes, 1);
  EXPECT_EQ(r.executor->closes, 1);
  ASSERT_TRUE(record.contains("box"));
  EXPECT_EQ(record.at("box").at("gpu").asObject().keys(), (std::vector<std::string>{"cards", "attempts"}));
  const ks::Json& score = record.at("scores").at("box").at("gpu");
  EXPECT_EQ(score.at("counted"), ks::Json(3));
  EXPECT_EQ(score.at("tops"), ks::Json(80.0));
  // Box attempts of the group are spaced too.
  EXPECT_FALSE(r.clock.sleeps.empty());
}

TEST(RunBenchmark, BoxTotalNeedsAFactoryAndWorkingCards) {
  {
    DriverRun r(spreadRates, /*gpus=*/true, /*factory=*/false);
    r.config.repeats = 1;
    ks::Json record = r.run();
    auto logs = r.log.logs();
    // The reason is logged and the rest of the run goes on: a record still comes back, only
    // without its box section.
    EXPECT_NE(std::find(logs.begin(), logs.end(), "box total skipped: this runner cannot run cards at the same time"),
              logs.end());
    EXPECT_FALSE(record.contains("box"));
  }
  {
    // A card that crashes before arming does not hold the other.
    DriverRun r(spreadRates, /*gpus=*/true);
    r.config.repeats = 1;
    r.ctx.box.attempts = 1;
    // Only the run's own executor fails, and it does so before calling arm(). The other card is
    // waiting for its window by then, so the driver has to count the failed card as arrived, or
    // the wait would not end.
    r.executor->failBox = true;
    ks::Json record = r.run();
    auto logs = r.log.logs();
    EXPECT_NE(std::find(logs.begin(), logs.end(), "box total GPU attempt 1: a card failed"), logs.end());
    // The failed executor serves the first card, so the attempt's first figure is null.
    EXPECT_EQ(record.at("box").at("gpu").at("attempts").dump().substr(0, 5), "[[nul");
    EXPECT_TRUE(record.at("scores").at("box").at("gpu").at("tops").isNull());
  }
}

TEST(RunBenchmark, AFailureWhileScoringKeepsWhatWasMeasured) {
  // A figure of the wrong kind makes scoring fail after every attempt was made.
  DriverRun r([](const ks::Job&, int call) -> ks::AttemptResult {
    ks::JsonObject stats = goodStats(100.0 + 10 * call, 1.0);
    // The attempt itself succeeds with this text in place of a number; the error shows up only
    // when the scores need the rate.
    stats.set("ips", "fast");
    return ks::AttemptDone{stats, std::nullopt};
  });
  r.config.repeats = 1;
  try {
    r.run();
    FAIL() << "scoring should have failed";
  } catch (const ks::RunFailure& e) {
    EXPECT_EQ(std::string(e.what()).rfind("the run failed while scoring it: ", 0), 0u) << e.what();
    // The exception carries the work done so far: one entry for the peak test and one for the
    // network, plus a journal with the raw attempts.
    EXPECT_EQ(e.entries.size(), 2u);
    EXPECT_EQ(e.journal.at("attempts").size(), 2u);
    // The journal files attempts under the step's index as text and keeps the stats as they came,
    // wrong type included.
    EXPECT_EQ(e.journal.at("attempts").at("0")[0].at("ips"), ks::Json("fast"));
  }
  // The executor is closed on the failing path too, and no done event claims a finished run.
  EXPECT_EQ(r.executor->closes, 1);
  EXPECT_TRUE(r.log.ofType("done").empty());
}

TEST(RunBenchmark, MissingPlannedFilesFailBeforeThePlan) {
  DriverRun r(spreadRates);
  ks::Suite suite = r.pack.suite;
  std::vector<ks::WorkloadPtr> workloads;
  for (const ks::WorkloadPtr& w : suite.workloads) {
    // The suite holds pointers to its workloads, so each one is copied before its variants change.
    // The pack's own suite keeps the paths that exist.
    auto copy = std::make_shared<ks::Workload>(*w);
    for (ks::Variant& v : copy->variants) {
      v.allowed = true;
      v.path = r.pack.dir.path() / "models/gone.onnx";  // both variants name one missing file
    }
    workloads.push_back(copy);
  }
  suite.workloads = workloads;
  r.ctx.suite = suite;
  try {
    r.run();
    FAIL();
  } catch (const ks::MissingComponents& e) {
    // Files are counted, not variants: two variants with the same path make one missing file.
    EXPECT_EQ(e.count, 1);
    EXPECT_STREQ(e.what(), "1 files this run needs have not been downloaded");
  }
  // The check comes before the plan event and before the run takes charge of the executor, which
  // is therefore not closed either.
  EXPECT_TRUE(r.log.events.empty());
  EXPECT_EQ(r.executor->closes, 0);
}

}  // namespace

namespace {

TEST(RunBenchmark, AFirstAttemptThatCannotCountIsNotRepeated) {
  // Mostly off the accelerator: a GPU result that no score may use.
  DriverRun r([](const ks::Job& job, int call) -> ks::AttemptResult {
    ks::JsonObject stats = goodStats(100.0 + 10 * call, 1.0 + call);
    // Replaces the 100 percent placement of goodStats with 10, for GPU jobs only.
    if (job.target != "ort:cpu") stats.set("placement", ks::Json::object({{"accel_pct", 10.0}}));
    return ks::AttemptDone{stats, std::nullopt};
  }, /*gpus=*/true);
  r.config.targets = std::vector<std::string>{"ort:gpu0"};
  ks::Json record = r.run();
  // With 3 repeats the two steps could take 5 + 3 = 8 attempts; the first result of each already
  // settles that more would be of no use.
  ASSERT_EQ(r.executor->jobs.size(), 2u);  // one attempt per step
  for (const ks::Json& e : record.at("entries").asArray())
    EXPECT_EQ(e.at("single_attempt"), ks::Json("not repeated: attempt 1 cannot count toward any score"));
}

}  // namespace

namespace {

TEST(RunBenchmark, AStepKnownToCrashIsNeverAttempted) {
  // An engine, system and variant of the built-in known-crash table.
  kstest::ScratchDir dir;
  dir.manifest(R"({"suite": "crash", "suite_version": "1", "workloads": [
    {"id": "granite_30m", "name": "Granite", "inputs": "in.npz",
     "variants": [{"format": "onnx", "precision": "int8", "path": "g.mlpackage", "weights": "int8",
                   "recipe": "linear_symmetric"}]}]})");
  dir.touch("in.npz");
  dir.touch("g.mlpackage");
  VirtualClock clock{1000.0};
  auto executor = std::make_shared<ScriptedExecutor>(spreadRates, &clock);
  ks::RunContext ctx;
  ctx.suite = ks::loadSuite(dir.path());
  ks::Target gpu = kstest::target("gpu", "gpu", "gpu", "Apple GPU", "gpu");
  gpu.backend = "coreml";
  // Taken from the loaded variant, so the target is sure to support it and the step cannot drop
  // out of the plan over precision.
  gpu.precisions = {ctx.suite.workloads.at(0)->variants.at(0).precision};
  ctx.backends = {std::make_shared<kstest::ListBackend>("coreml", "onnx", std::vector<ks::Target>{gpu})};
  ctx.system = ks::Json::object({{"os", "macOS"}, {"os_version", "26.1"}});
  ctx.executor = executor;
  ctx.clock = &clock;
  ks::RunConfig config;
  config.extras = true;
  EventLog log;
  ks::Json record = ks::runBenchmark(config, ctx, log.fn(), [] { return false; });
  ASSERT_EQ(record.at("entries").size(), 1u) << ::testing::PrintToString(log.logs());
  const ks::Json& e = record.at("entries")[0];
  // A skipped step still gets its entry, with null stats and a reason under "skipped" instead of
  // "error", since nothing was tried.
  EXPECT_TRUE(e.at("stats").isNull());
  EXPECT_EQ(e.at("skipped").asString().rfind("known Core ML GPU abort", 0), 0u) << e.dump();
  EXPECT_FALSE(e.contains("error"));
  EXPECT_TRUE(executor->jobs.empty());

  config.includeKnownCrashes = true;  // the table is not consulted at all
  record = ks::runBenchmark(config, ctx, log.fn(), [] { return false; });
  // The first run left the job list empty, so jobs found here come from the second run.
  EXPECT_FALSE(executor->jobs.empty());
}

}  // namespace

namespace {

// A backend whose models are compiled once before they are timed.
class CompilingBackend : public kstest::ListBackend {
 public:
  using ListBackend::ListBackend;
  // Saying yes for each target makes the driver send a prepare-only job per variant ahead of the
  // timed attempts.
  bool compiles(const ks::Target&) const override { return true; }
};

TEST(RunBenchmark, EnginesArePreparedOnceBeforePassOne) {
  DriverRun r([](const ks::Job& job, int call) -> ks::AttemptResult {
    // Preparing and measuring go through the same executor, and the job's prepareOnly flag tells
    // them apart. Preparing the network fails here, while measuring it later works.
    if (job.cfg.prepareOnly) {
      if (job.workload == "net") return ks::AttemptError{"cannot compile"};
      return ks::AttemptDone{ks::JsonObject{{"load_s", 1.0}, {"prepared", true}}, std::nullopt};
    }
    return spreadRates(job, call);
  });
  // Reuses the targets of the default backend, so the plan is unchanged and only the compiling is
  // new.
  r.ctx.backends = {std::make_shared<CompilingBackend>("ort", "onnx", r.backend->allTargets())};
  r.config.repeats = 1;
  ks::Json record = r.run();
  auto logs = r.log.logs();
  ASSERT_GE(logs.size(), 2u);
  EXPECT_EQ(logs[0], "preparing engines: compiling 2 variants once before pass 1");
  EXPECT_EQ(logs[1], "Net \u00b7 Fake CPU \u00b7 fp32: prepare failed (cannot compile)");
  std::vector<ks::Json> steps = r.log.ofType("step");
  // Two steps prepare and two measure, in that order, so indexes 0 and 1 are preparation and 2 and
  // 3 are timed.
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].at("step").at("label"), ks::Json("Preparing engines \u00b7 Peak FP16 \u00b7 Fake CPU \u00b7 fp16"));
  // The phase is added behind the usual keys, and steps that measure do not have it.
  EXPECT_EQ(steps[0].at("step").asObject().keys().back(), "phase");
  EXPECT_FALSE(steps[2].at("step").contains("phase"));
  ASSERT_EQ(r.executor->jobs.size(), 4u);
  EXPECT_TRUE(r.executor->jobs[0].cfg.prepareOnly);
  EXPECT_FALSE(r.executor->jobs[2].cfg.prepareOnly);
  // The failed preparation does not keep the step from being measured, and adds no entry.
  EXPECT_EQ(record.at("entries").size(), 2u);
  EXPECT_TRUE(record.at("timing").at("by_phase").contains("prepare_s"));
  // Four jobs ran, but only the two timed ones count as attempts; the time spent preparing is
  // reported as a phase of its own.
  EXPECT_EQ(record.at("timing").at("by_engine").at("ort:cpu").at("attempts"), ks::Json(2));
}

}  // namespace
