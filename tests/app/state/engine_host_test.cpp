// The engine host without a window: preview, whole runs through worker processes, keeping, the report,
// the store lock of a slim build and the failures.
#include <gtest/gtest.h>
#include <cstdio>
#include <functional>

#include "app/state/host_fixture.h"
#include "core/components/component_store.h"
#include "core/components/component_table.h"
#include "core/http/fetch_failure.h"
#include "core/components/store_lock.h"
#include "core/results/history.h"
#include "core/results/record.h"
#include "core/sharing/outbox.h"

namespace kst {
namespace {

using ks::Json;

// Runs on the host and pumps the main loop until the record (or failure) comes back.
struct RunResult {
  // In the order of arrival, which the tests rely on for the first and last event.
  std::vector<Json> events;
  // Empty until the host answers, so having a value is the sign that the run is over, whether it
  // worked or failed.
  std::optional<ks::app::Outcome<Json>> outcome;
};

// The callbacks write into the local r, and the answer is delivered while this function pumps the
// main loop. By default the run is never asked to stop.
RunResult runAndWait(ks::app::LocalEngineHost& host, const ks::RunConfig& config,
                     std::function<bool()> stop = [] { return false; }) {
  RunResult r;
  host.run(config, [&](const Json& e) { r.events.push_back(e); }, stop,
           [&](ks::app::Outcome<Json> o) { r.outcome.emplace(std::move(o)); });
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has a result.
  EXPECT_TRUE(ks::app::pumpUntil([&] { return r.outcome.has_value(); }, 120)) << "the run never answered";
  return r;
}

// Only for an outcome that is not ok. Streamed into an assertion it is evaluated only when that
// assertion fails.
std::string failureOf(const RunResult& r) { return ks::app::failureText(r.outcome->failure()); }

TEST(EngineHost, PreviewListsThePlanAndTheNotesAndTakesNothing) {
  HostFixture f;
  auto host = f.host();
  ks::app::Preview p = host->previewBlocking(fakeConfig());
  ASSERT_FALSE(p.steps.empty());
  // Sets, because the test is about which targets and workloads are planned, not their order or
  // how often each appears.
  std::set<std::string> targets, workloads;
  for (const Json& s : p.steps) {
    targets.insert(s.get("target").asString());
    workloads.insert(s.get("workload").asString());
  }
  EXPECT_EQ(targets, (std::set<std::string>{"fake:cpu", "fake:igpu"})) ;
  EXPECT_EQ(workloads, (std::set<std::string>{"peak_fp32", "net"}));
  ASSERT_FALSE(p.problems.empty());
  // A problem is a note beside the plan: the steps above are there in spite of it.
  EXPECT_EQ(p.problems.front(), "other: not installed");
  EXPECT_FALSE(p.missing.has_value());
  EXPECT_FALSE(p.restart);
  // Neither the lock file nor the results folder may appear, so a preview leaves no trace of a run
  // in the data folder.
  EXPECT_FALSE(fs::exists(f.data / "store" / "lock"));
  EXPECT_FALSE(fs::exists(f.data / "results"));
}

TEST(EngineHost, TheFirstCallFixesTheBackendsForTheProcess) {
  HostFixture f;
  auto host = f.host();
  host->previewBlocking(fakeConfig());
  ks::RunConfig other = fakeConfig();
  other.backends = std::nullopt;  // the defaults: would be ONNX Runtime and cuBLASLt
  ks::app::Preview p = host->previewBlocking(other);
  // The backends are made once, at the first preview; the second one plans with those whatever its
  // config asks for.
  EXPECT_EQ(f.creations, 1);
  EXPECT_FALSE(p.steps.empty()) << "the kept fake backend still plans";
}

TEST(EngineHost, WithoutAPackPreviewAndRunFailBeforeAnyBackendIsMade) {
  HostFixture f(false);
  auto host = f.host();
  // Caught by hand instead of with EXPECT_THROW, since the path and the text of the exception are
  // checked too.
  try {
    host->previewBlocking(fakeConfig());
    FAIL() << "no failure";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.path1(), fs::path("workloads"));
    EXPECT_NE(std::string(e.what()).find("no workload pack installed"), std::string::npos);
  }
  // The same lack that preview throws comes back from a run as a failed outcome.
  RunResult r = runAndWait(*host, fakeConfig());
  EXPECT_FALSE(r.outcome->ok());
  // Still zero after both calls: the pack is looked for before any backend is created.
  EXPECT_EQ(f.creations, 0);
}

TEST(EngineHost, AWholeRunGoesThroughWorkersAndIsKeptSignedQueuedAndReported) {
  HostFixture f;
  // Needed for the second half of the test, where the kept record is also signed, queued and
  // registered.
  f.allowSharing();
  auto host = f.host();
  RunResult r = runAndWait(*host, fakeConfig());
  ASSERT_TRUE(r.outcome->ok()) << failureOf(r);
  const Json record = r.outcome->value();
  const Json entries = record.get("entries");
  ASSERT_EQ(entries.asArray().size(), 4u) << "two workloads on two targets";
  for (const Json& e : entries.asArray()) EXPECT_TRUE(e.get("stats").isObject()) << e.dump();
  // Events arrive in the driver's order: the plan first, the done event with the record last.
  ASSERT_GE(r.events.size(), 3u);
  EXPECT_EQ(r.events.front().get("event"), Json("plan"));
  EXPECT_EQ(r.events.back().get("event"), Json("done"));

  ks::app::KeepResult kept;
  // A flag of its own, because a KeepResult looks the same before the answer as an empty one
  // would. It is set after the result is stored.
  bool keptDone = false;
  host->keep(record, [&](ks::app::KeepResult k) { kept = k; keptDone = true; });
  ASSERT_TRUE(ks::app::pumpUntil([&] { return keptDone; }, 30));
  EXPECT_FALSE(kept.failure) << *kept.failure;
  ASSERT_TRUE(kept.saved());
  EXPECT_TRUE(fs::is_regular_file(*kept.recordPath));
  EXPECT_TRUE(kept.historyRow);
  EXPECT_TRUE(kept.queued);
  EXPECT_TRUE(kept.registered);
  EXPECT_EQ(ks::loadHistory(f.data).size(), 1u);
  const std::string id = record.get("id").asString();
  // The queued file is named after the record's id, which ties the submission to the saved record.
  const Json queued = Json::parse(readText(f.data / "outbox" / (id + ".json")));
  EXPECT_TRUE(queued.get("signature").isObject()) << "the queued submission is signed";

  std::optional<std::string> report;
  // The path may come back empty as an answer, so it cannot serve as the sign that the answer
  // came.
  bool reportDone = false;
  host->writeReport(record, std::nullopt, [&](std::optional<std::string> p) { report = p; reportDone = true; });
  ASSERT_TRUE(ks::app::pumpUntil([&] { return reportDone; }, 30));
  ASSERT_TRUE(report);
  EXPECT_TRUE(fs::is_regular_file(*report));
}

TEST(EngineHost, ADiagnosticsRecordIsSavedWithoutAHistoryRow) {
  HostFixture f;
  auto host = f.host();
  // A record written by hand with no entries is enough for keeping; only its mode sets it apart
  // from a benchmark.
  Json record = Json::object({{"id", "0b5ef0d2-7d0e-4b6e-a1de-3c7d0b0e1f22"}, {"created", "2026-11-04T10:22:00+00:00"},
                              {"config", Json::object({{"mode", "diagnostics"}})}, {"entries", Json::array()}});
  ks::app::KeepResult k = host->keepBlocking(record);
  EXPECT_TRUE(k.saved());
  EXPECT_FALSE(k.historyRow);
  EXPECT_EQ(ks::loadHistory(f.data).size(), 0u);
  // Sharing was not allowed in this fixture, so this does not show that the mode alone keeps a
  // record out of the queue.
  EXPECT_FALSE(k.queued);
  EXPECT_TRUE(k.notQueuedBecause);
}

TEST(EngineHost, AFailedSaveIsReportedAsNotSaved) {
  HostFixture f;
  auto host = f.host();
  // A plain file in the folder's place makes the save fail without depending on permissions.
  std::ofstream(f.data / "results") << "a file where the folder should be";
  Json record = Json::object({{"id", "0b5ef0d2-7d0e-4b6e-a1de-3c7d0b0e1f22"}, {"created", "2026-11-04T10:22:00+00:00"},
                              {"config", Json::object({{"mode", "benchmark"}})}, {"entries", Json::array()}});
  ks::app::KeepResult k = host->keepBlocking(record);
  EXPECT_FALSE(k.saved());
  ASSERT_TRUE(k.failure);
  // Only the step's name is pinned; the rest of the text is left open.
  EXPECT_EQ(k.failure->rfind("saving the record: ", 0), 0u) << *k.failure;
}

// A failed step of sharing is named by the step; the record, its history row and (for a failed
// registration) the queued file stay.
TEST(EngineHost, AFailedSharingStepIsNamedAndWhatCameBeforeStays) {
  struct Case {
    const char* name;
    // Damages the data folder before the host is made and the record kept.
    std::function<void(const fs::path& data)> prepare;
    std::string prefix;
    bool queued;
  };
  const Case cases[] = {
      {"the install key cannot be read", [](const fs::path& data) { fs::create_directories(data / "install_key"); },
       "signing the submission: ", false},
      {"the pending registration is not an object",
       [](const fs::path& data) {
         // The file can be read and is valid JSON, but holds an array, so the failure comes at the
         // registration step and not before.
         fs::create_directories(data / "outbox" / "installs");
         std::ofstream(data / "outbox" / "installs" / "pending.json") << "[]";
       },
       "registering the install key: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostFixture f;
    f.allowSharing();
    c.prepare(f.data);
    const std::string id = "0b5ef0d2-7d0e-4b6e-a1de-3c7d0b0e1f22";
    Json record = Json::object({{"id", id}, {"created", "2026-11-04T10:22:00+00:00"},
                                {"config", Json::object({{"mode", "benchmark"}})}, {"entries", Json::array()}});
    ks::app::KeepResult k = f.host()->keepBlocking(record);
    EXPECT_TRUE(k.saved());
    EXPECT_TRUE(k.historyRow);
    ASSERT_TRUE(k.failure);
    EXPECT_EQ(k.failure->rfind(c.prefix, 0), 0u) << *k.failure;
    // Signing comes before queueing and registering after it. A failed signature therefore leaves
    // nothing in the outbox, while a failed registration leaves the signed file there.
    EXPECT_EQ(k.queued, c.queued);
    EXPECT_FALSE(k.registered);
    EXPECT_EQ(fs::exists(f.data / "outbox" / (id + ".json")), c.queued);
  }
}

// Holds the store lock (an fcntl lock, as the store takes it) in another process until destroyed.
class LockHolder {
 public:
  // A separate process is needed because fcntl locks belong to a process and do not conflict
  // within one. The script takes the lock, creates the marker, then blocks on its standard input,
  // which is the pipe opened here.
  explicit LockHolder(const fs::path& lock, const fs::path& marker) {
    // Opening the lock file in append mode creates the file but not its folder.
    fs::create_directories(lock.parent_path());
    const std::string cmd = "/usr/bin/python3 -c \"import fcntl,sys; f=open(sys.argv[1],'a'); "
                            "fcntl.lockf(f, fcntl.LOCK_EX|fcntl.LOCK_NB); open(sys.argv[2],'w').close(); "
                            "sys.stdin.read()\" '" + lock.string() + "' '" + marker.string() + "'";
    pipe_ = popen(cmd.c_str(), "w");
    // The marker is written only after the lock was taken, so waiting for it rules out a race with
    // the run that follows.
    EXPECT_TRUE(ks::app::pumpUntil([&] { return fs::exists(marker); }, 30)) << "the holder never took the lock";
  }
  // pclose closes the pipe, the script's read ends, and the call waits for the process to exit.
  // The lock is free when this returns.
  ~LockHolder() { pclose(pipe_); }

 private:
  FILE* pipe_ = nullptr;
};

TEST(EngineHost, ASlimRunWhoseLockIsHeldElsewhereFailsBusyAndLeavesTheLockAlone) {
  HostFixture f;
  // The slim knob is what makes a run take the store lock.
  auto host = f.host({{"KESTRUM_SLIM", "1"}});
  const fs::path lock = ks::ComponentStore(f.data, ks::ComponentTable::compiled()).lockPath();
  {
    LockHolder other(lock, f.temp.path() / "held");
    RunResult r = runAndWait(*host, fakeConfig());
    ASSERT_FALSE(r.outcome->ok());
    EXPECT_EQ(failureOf(r), ks::kFetchBusyText);
    EXPECT_TRUE(r.events.empty()) << "nothing was started";
    EXPECT_FALSE(ks::StoreLock::tryAcquire(lock)) << "the other holder still has it";
  }
  // Shows that the earlier refusal came from the holder and that the failed run left nothing
  // locked.
  EXPECT_TRUE(ks::StoreLock::tryAcquire(lock)) << "free once the other holder ended";
}

TEST(EngineHost, AFailingSlimRunReleasesTheLockItTook) {
  HostFixture f;
  // Both ways to a worker are closed: the knob names a missing file and the app's folder does not
  // exist. The run gets as far as the lock and fails after it.
  auto host = f.host({{"KESTRUM_SLIM", "1"}, {"KESTRUM_WORKER", (f.temp.path() / "missing").string()}}, "/nonexistent");
  RunResult r = runAndWait(*host, fakeConfig());
  ASSERT_FALSE(r.outcome->ok());
  EXPECT_EQ(failureOf(r), ks::app::kNoWorkerMessage);
  const fs::path lock = ks::ComponentStore(f.data, ks::ComponentTable::compiled()).lockPath();
  // The lock file stays after the release, so its presence shows that this run got to the lock.
  EXPECT_TRUE(fs::exists(lock)) << "the run took the lock";
  EXPECT_TRUE(ks::StoreLock::tryAcquire(lock)) << "and released it";
}

TEST(EngineHost, TheWorkerIsKestrumWorkerThenKestrumCliNextToTheApp) {
  HostFixture f;
  const fs::path dir = f.temp.path() / "exe";
  fs::create_directories(dir);
  const ks::Suite suite = ks::loadSuite(f.pack);
  const std::map<std::string, std::string> noKnob = {{"KESTRUM_WORKER", ""}};
  EXPECT_FALSE(f.host(noKnob, dir.string())->workerCommand(suite));
  // An empty file is enough, so the choice here rests on the file being there, not on its content.
  std::ofstream(dir / "kestrum-cli") << "";
  EXPECT_EQ(f.host(noKnob, dir.string())->workerCommand(suite)->front(), (dir / "kestrum-cli").string());
  std::ofstream(dir / "kestrum-worker") << "";
  // With both files present the dedicated worker wins over the command line program.
  const auto both = f.host(noKnob, dir.string())->workerCommand(suite);
  EXPECT_EQ(*both, (std::vector<std::string>{(dir / "kestrum-worker").string(), "worker", "--workloads",
                                             suite.dir.string(), "--data", f.data.string()}));
  // Both programs are next to the app at this point, so the host does not fall back to them when
  // the knob names something else.
  EXPECT_FALSE(f.host({{"KESTRUM_WORKER", (dir / "gone").string()}}, dir.string())->workerCommand(suite))
      << "a knob naming a missing file gives none";
}

TEST(EngineHost, AStopEndsTheRunWithAStoppedRecord) {
  HostFixture f;
  // The timed loop waits for the stop flag, so the stop always lands while an attempt runs.
  ::setenv("KS_FAKE_BACKEND", R"({"targets": ["cpu"], "stall": "timed"})", 1);
  auto host = f.host();
  bool stop = false;
  RunResult r;
  host->run(fakeConfig(), [&](const Json& e) {
    r.events.push_back(e);
    // Raised at a step event, not at the plan, so the run has begun its work when it is stopped.
    if (e.get("event") == Json("step")) stop = true;
  }, [&] { return stop; }, [&](ks::app::Outcome<Json> o) { r.outcome.emplace(std::move(o)); });
  ASSERT_TRUE(ks::app::pumpUntil([&] { return r.outcome.has_value(); }, 120));
  ::setenv("KS_FAKE_BACKEND", kFakeTargets, 1);
  // A stopped run counts as a success with a record, not as a failure; the record's own field
  // tells the two apart.
  ASSERT_TRUE(r.outcome->ok()) << failureOf(r);
  EXPECT_EQ(r.outcome->value().get("stopped"), Json(true));
}

}  // namespace
}  // namespace kst
