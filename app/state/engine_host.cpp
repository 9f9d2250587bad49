/*
 * Does the engine work behind the UI: benchmark runs, previews, keeping records and writing
 * reports. The asynchronous methods wrap blocking work: a run has its own thread and posts its
 * events and outcome to the UI queue, while the rest goes through lane_. Suite and backends are
 * loaded on first use and shared under cacheMutex_, and useMutex_ keeps a preview's discovery and
 * a benchmark from using the backends at the same time. Only one run thread exists at a time, and
 * a new run first joins the last one.
 */
#include "app/state/engine_host.h"

#include <glib.h>

#include <filesystem>
#include <future>
#include <iostream>

#include "core/components/component_store.h"
#include "core/components/component_table.h"
#include "core/http/fetch_failure.h"
#include "core/components/slim_build.h"
#include "core/components/slim_status.h"
#include "core/components/store_lock.h"
#include "core/driver/run_benchmark.h"
#include "core/model/planner.h"
#include "core/results/record.h"
#include "core/sharing/submission.h"
#include "engine/backends/backend_openers.h"
#include "engine/backends/backend_registry.h"
#include "engine/binding/ffi_backend_binder.h"
#include "engine/native/native_library.h"
#include "engine/platform/machine_identity.h"
#include "engine/platform/system_facts.h"
#include "engine/run/worker_run_context.h"
#include "engine/sharing/queue_signed_submission.h"
#include "report/write_report.h"

namespace ks::app {

namespace fs = std::filesystem;

namespace {

// The default way to make backends. The binder and both registrations come before createBackends;
// the host then keeps the result, so this is not repeated for each run.
CreatedSet realBackends(const AppEnv& env, const RunConfig& config) {
  installFfiBackendBinder();
  registerOrtBackend(env.dataDir, env.build());
  registerCublasltBackend(env.dataDir, env.build());
  CreatedBackends created = createBackends(config.backends);
  return {created.backends, created.notes};
}

ComponentStore storeOf(const AppEnv& env) { return ComponentStore(env.dataDir, ComponentTable::compiled(), "linux-x64"); }

std::vector<Json> stepJsons(const std::vector<Step>& steps) {
  std::vector<Json> out;
  for (const Step& s : steps) out.push_back(s.toJson());
  return out;
}

// Copies the UI's stop test into the driver's flag every 50 ms while a run goes.
struct StopPoll {
  StopTest test;
  std::atomic<bool>* flag;
  static int tick(void* self) {
    auto* p = static_cast<StopPoll*>(self);
    // The flag is only raised here. It is lowered at the start of the next run, so a stop request
    // holds even if the UI's test turns false again.
    if (p->test && p->test()) p->flag->store(true);
    // The timer goes on after a stop was seen; it ends when removeSource destroys it.
    return G_SOURCE_CONTINUE;
  }
};

// How a failed step of keeping a record is named to the person.
std::string stepText(ShareStep step) {
  switch (step) {
    case ShareStep::sign: return "signing the submission";
    case ShareStep::queue: return "queueing the submission";
    case ShareStep::registerKey: return "registering the install key";
  }
  return "";
}

// A source that is gone already (its run answered) is left alone.
void removeSource(guint id) {
  // An id of 0 means no source. Looking the source up first matters because g_source_remove
  // complains about an unknown id.
  if (GSource* s = id ? g_main_context_find_source_by_id(nullptr, id) : nullptr) g_source_destroy(s);
}

}  // namespace

std::unique_ptr<InstallKeyStore> appInstallKeyStore(const std::string& dataDir) {
  return std::make_unique<FileInstallKeyStore>(platformInstallKeyStore(dataDir));
}

LocalEngineHost::LocalEngineHost(AppEnv env, KeyStoreFactory keyStoreFactory,
                                 std::shared_ptr<const AttestationProvider> attestation,
                                 std::vector<std::string> problems, HostSeams seams)
    : env_(std::move(env)),
      keyStoreFactory_(std::move(keyStoreFactory)),
      attestation_(std::move(attestation)),
      startProblems_(std::move(problems)),
      seams_(std::move(seams)) {
  // Seams that the caller filled are kept; empty ones get the real backends and the program's own
  // folder.
  if (!seams_.createBackends) seams_.createBackends = realBackends;
  if (seams_.exeDir.empty()) seams_.exeDir = fs::path(bundleExecutable()).parent_path().string();
}

LocalEngineHost::~LocalEngineHost() {
  stop_ = true;  // a run still going ends at its next stop check
  // The poll reads this host and the UI's state, both going now; the main loop may still turn after.
  removeSource(pollSource_);
  // The thread uses this host's members until its work ends, so they must not be destroyed before
  // the join. The flag raised above keeps the wait short of a full run.
  if (runThread_.joinable()) runThread_.join();
}

const Suite& LocalEngineHost::_loadSuite() {
  std::lock_guard lock(cacheMutex_);
  if (!env_.workloadsDir)
    throw fs::filesystem_error("no workload pack installed", fs::path("workloads"),
                               std::make_error_code(std::errc::no_such_file_or_directory));
  // A load that throws leaves suite_ empty, so the next call tries again. Once set it is not
  // replaced, which keeps the returned reference valid after the lock is released.
  if (!suite_) suite_ = loadSuiteFor(*env_.workloadsDir, env_.build());
  return *suite_;
}

// Previews and runs come from different threads and get the same backend objects, which is why
// their use is guarded separately by useMutex_.
const CreatedSet& LocalEngineHost::_backendsFor(const RunConfig& config) {
  std::lock_guard lock(cacheMutex_);
  if (!backends_) backends_ = seams_.createBackends(env_, config);
  return *backends_;
}

// A KESTRUM_WORKER setting decides alone: if it names no regular file the answer is none, without
// a search of the program's folder. Otherwise kestrum-worker is preferred to kestrum-cli.
std::optional<std::vector<std::string>> LocalEngineHost::workerCommand(const Suite& suite) const {
  std::error_code ec;
  std::string path;
  if (auto knob = env_.build().knob("KESTRUM_WORKER")) {
    path = *knob;
  } else {
    for (const char* name : {"kestrum-worker", "kestrum-cli"}) {
      const fs::path candidate = fs::path(seams_.exeDir) / name;
      if (fs::is_regular_file(candidate, ec)) {
        path = candidate.string();
        break;
      }
    }
  }
  if (path.empty() || !fs::is_regular_file(path, ec)) return std::nullopt;
  return std::vector<std::string>{path, "worker", "--workloads", suite.dir.string(), "--data", env_.dataDir};
}

Json LocalEngineHost::runBlocking(const RunConfig& config, const EventSink& onEvent,
                                  const std::function<bool()>& cancelled) {
  const Suite& suite = _loadSuite();
  const CreatedSet& created = _backendsFor(config);
  std::optional<StoreLock> lock;
  // Only a slim build runs from the component store. The lock is held for the whole run, so that a
  // removal elsewhere, which needs the same lock, cannot take its files away.
  if (isSlimBuild(env_.build())) {
    lock = StoreLock::acquire(storeOf(env_).lockPath());  // a lock file that cannot work is named, not busy
    if (!lock) throw FetchBusy();
  }
  // The lock (when taken) is released by its owner on every way out, failures included.
  return _runLocked(config, suite, created.backends, onEvent, cancelled);
}

Json LocalEngineHost::_runLocked(const RunConfig& config, const Suite& suite,
                                 const std::vector<std::shared_ptr<Backend>>& backends, const EventSink& onEvent,
                                 const std::function<bool()>& cancelled) {
  // Looked up first, so a missing worker fails before the system facts are collected.
  const auto command = workerCommand(suite);
  if (!command) throw StateError(kNoWorkerMessage);
  // The system facts come from a thread of their own and return as one plain map.
  Json system = std::async(std::launch::async, [] { return collectSystem(); }).get();
  const Json identity = machineIdentity(env_.dataDir).toJson();
  // A missing or non-text id becomes an empty string instead of a failure.
  const std::string machineId = identity.get("machine_id").isString() ? identity.get("machine_id").asString() : "";
  RunContext ctx = workerRunContext(suite, backends, std::move(system), machineId, *command, env_.dataDir);
  // Held until the benchmark ends, so a preview asked for meanwhile waits that long in its
  // discovery.
  std::lock_guard use(useMutex_);
  return runBenchmark(config, ctx, [&](const EngineEvent& e) { onEvent(e.toJson()); }, cancelled);
}

void LocalEngineHost::run(const RunConfig& config, EventSink onEvent, StopTest shouldStop, Reply<Json> done) {
  if (runThread_.joinable()) runThread_.join();  // the previous run has already answered
  // Lowered only after the join, because the previous run read the same flag.
  stop_ = false;
  auto poll = new StopPoll{std::move(shouldStop), &stop_};
  // GLib owns the poll object from here and deletes it through the last argument when the source
  // is destroyed.
  const guint source = g_timeout_add_full(G_PRIORITY_DEFAULT, 50, &StopPoll::tick, poll,
                                          [](void* p) { delete static_cast<StopPoll*>(p); });
  pollSource_ = source;
  // Shared so that events still waiting in the UI queue keep the sink alive after the thread has
  // finished.
  auto sink = std::make_shared<EventSink>(std::move(onEvent));
  runThread_ = std::thread([this, config, sink, source, done = std::move(done)]() mutable {
    auto post = [sink](const Json& event) { UiQueue::main().post([sink, event] { (*sink)(event); }); };
    std::optional<Outcome<Json>> outcome;
    try {
      // The run reads the atomic flag and not shouldStop, which the timer calls on the main loop
      // and not on this thread.
      outcome.emplace(runBlocking(config, post, [this] { return stop_.load(); }));
    } catch (...) {
      outcome.emplace(std::current_exception());
    }
    UiQueue::main().post([source, done = std::move(done), outcome = std::move(*outcome)] {
      // The timer goes before the reply, so the UI's stop test is not asked again for a run that
      // has answered.
      removeSource(source);
      done(outcome);
    });
  });
}

Preview LocalEngineHost::previewBlocking(const RunConfig& config) {
  const Suite& suite = _loadSuite();
  const CreatedSet& created = _backendsFor(config);
  std::lock_guard use(useMutex_);
  Discovery found = discover(config, created.backends);
  Preview out;
  // Problems keep a fixed order: notes from creating the backends, then from discovery, then the
  // NVIDIA ones in a slim build.
  out.problems = created.notes;
  out.problems.insert(out.problems.end(), found.notes.begin(), found.notes.end());
  if (isSlimBuild(env_.build())) {
    SlimStatus status = slimStatus(storeOf(env_), config, suite, found.pairs);
    out.steps = stepJsons(status.steps);
    for (const std::string& p : nvidiaProblems()) out.problems.push_back(p);
    out.missing = status.missing;
    out.restart = status.cudaJustArrived;
  } else {
    // A full build has nothing to download, so missing and restart keep their defaults.
    out.steps = stepJsons(plan(config, suite, found.pairs));
  }
  return out;
}

void LocalEngineHost::preview(const RunConfig& config, Reply<Preview> done) {
  lane_.call<Preview>([this, config] { return previewBlocking(config); }, std::move(done));
}

// Saves the record, checks whether it may be queued, then signs and queues it. Each early return
// hands back what was reached so far, so a filled recordPath beside a failure means that the file
// exists but a later step did not succeed.
KeepResult LocalEngineHost::keepBlocking(const Json& record) const {
  KeepResult out;
  try {
    // A diagnostics record is saved too, but gets no history row.
    const bool history = !(record.get("config").isObject() && record.get("config").get("mode") == Json("diagnostics"));
    SavedRecord saved = saveRecord(record, env_.dataDir, history);
    out.recordPath = saved.path.string();
    // A failed history row ends the work here, before anything is queued.
    if (history && saved.historyFailed) {
      out.failure = "the history row was not written: " + saved.historyError;
      return out;
    }
    out.historyRow = history;
    out.notQueuedBecause = notQueuedBecause(record, env_.dataDir);
    // A reason for not queueing is an ordinary result, so failure stays empty.
    if (out.notQueuedBecause) return out;
    const std::unique_ptr<InstallKeyStore> store = keyStoreFactory_(env_.dataDir);
    out.queued = queueSignedSubmission(record, env_.dataDir, env_.identity(), env_.build().buildKey(), *store).has_value();
    // A failed registration throws, so a submission queued by this line has its key registered as
    // well.
    out.registered = out.queued;
  } catch (const ShareStepFailure& e) {
    out.queued = e.step == ShareStep::registerKey;  // the file was written before the registration failed
    out.failure = stepText(e.step) + ": " + e.what();
  } catch (const std::exception& e) {
    out.failure = std::string("saving the record: ") + e.what();
  }
  return out;
}

void LocalEngineHost::keep(const Json& record, std::function<void(KeepResult)> done) {
  lane_.call<KeepResult>([this, record] { return keepBlocking(record); },
                         [done = std::move(done)](Outcome<KeepResult> o) {
                           KeepResult r;
                           // A failure of the call itself is folded into the result, so done has
                           // one type to handle.
                           if (o.ok()) r = o.value(); else r.failure = failureText(o.failure());
                           done(r);
                         });
}

std::optional<std::string> LocalEngineHost::writeReportBlocking(const Json& record,
                                                                const std::optional<report::UploadState>& upload) const {
  try {
    const fs::path path = report::writeReport(record, env_.dataDir, upload);
    std::error_code ec;
    // The path is returned only if the file is really there. A report is optional: a failure is
    // printed and gives none, and the record is not affected.
    if (fs::is_regular_file(path, ec)) return path.string();
  } catch (const std::exception& e) {
    std::cout << "HTML report unavailable: " << e.what() << std::endl;
  }
  return std::nullopt;
}

void LocalEngineHost::writeReport(const Json& record, const std::optional<report::UploadState>& upload,
                                  std::function<void(std::optional<std::string>)> done) {
  lane_.call<std::optional<std::string>>([this, record, upload] { return writeReportBlocking(record, upload); },
                                         [done = std::move(done)](Outcome<std::optional<std::string>> o) {
                                           done(o.ok() ? o.value() : std::nullopt);
                                         });
}

void LocalEngineHost::installKeyStore(std::function<void(std::string)> done) {
  // Captures a copy of the folder and not the host, since nothing else is needed.
  lane_.call<std::string>([data = env_.dataDir] { return describeInstallKeyStore(platformInstallKeyStore(data)); },
                          [done = std::move(done)](Outcome<std::string> o) {
                            // A failure becomes part of the text, so the caller can show the
                            // answer as it is.
                            done(o.ok() ? o.value() : "unreadable (" + failureText(o.failure()) + ")");
                          });
}

}  // namespace ks::app
