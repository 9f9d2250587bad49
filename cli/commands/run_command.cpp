// `run` and `diagnose`: configuration, pack, backends, the dry-run preview, measuring, and what is
// done with the record.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include "cli/commands/backends_setup.h"
#include "cli/commands/commands.h"
#include "cli/commands/plan_table.h"
#include "cli/commands/report_output.h"
#include "cli/commands/run_measure.h"
#include "cli/commands/run_options.h"
#include "cli/commands/share_record.h"
#include "cli/commands/slim_run.h"
#include "cli/console/event_json.h"
#include "cli/console/terminal_text.h"
#include "cli/summary/print_summary.h"
#include "core/config/diagnostics_config.h"
#include "core/json/py_text.h"
#include "core/model/record_fields.h"
#include "core/files/atomic_write.h"
#include "core/results/record.h"
#include "core/sharing/local_only.h"
#include "core/views/units.h"
#include "core/worker/close_guard.h"
#include "engine/platform/machine_identity.h"
#include "engine/platform/system_facts.h"

namespace ks {

namespace {

// --- Ctrl-C: the first asks the run to stop, the second ends the process. ---

std::atomic<int> gInterrupts{0};

// Runs inside the signal handler, where streams may not be used because the signal can interrupt
// them halfway; write is allowed there.
void writeErr(const char* text) {
  size_t n = 0;
  while (text[n]) ++n;
  ssize_t ignored = ::write(STDERR_FILENO, text, n);
  (void)ignored;
}

extern "C" void onInterrupt(int) {
  // fetch_add returns the count before this press: 0 for the first, which only leaves the count
  // for the run to poll, and 1 for the second, which ends the process without running destructors.
  if (gInterrupts.fetch_add(1) == 0) {
    writeErr("\nstopping\xE2\x80\xA6 (Ctrl-C again to quit now)\n");
  } else {
    writeErr("\ninterrupted\n");
    ::_exit(130);
  }
}

// Catches SIGINT for as long as it lives and then puts the previous handling back. The counter is
// shared by the whole process, so guards must not overlap.
class InterruptGuard {
 public:
  InterruptGuard() {
    // Reset before the handler is installed, so presses from an earlier run don't stop this one.
    gInterrupts = 0;
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &previous_);
  }
  ~InterruptGuard() { sigaction(SIGINT, &previous_, nullptr); }
  bool stopped() const { return gInterrupts.load() > 0; }

 private:
  struct sigaction previous_ {};
};

// Redraws the status line once a second while the run goes; shares one lock with the event callback.
class Redraw {
 public:
  // Without a status line no thread starts, and stop has nothing to join. The status line and the
  // lock belong to the caller and must outlive this object.
  Redraw(StatusLine* status, std::mutex& lock) : status_(status), lock_(lock) {
    if (status_) thread_ = std::thread([this] { loop(); });
  }
  ~Redraw() { stop(); }
  // May be called twice, first by the caller and again by the destructor, because a joined thread
  // is no longer joinable. Don't call it while holding the draw lock: the loop may be waiting for
  // that lock, and the join would never end.
  void stop() {
    {
      std::lock_guard<std::mutex> g(wake_);
      // Set under the mutex, or the loop could check the flag, miss the notification and sleep on
      // for up to a second.
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> g(wake_);
    // wait_for returns false when the second runs out, which leads to a redraw, and true once
    // done_ is set, which ends the loop without waiting out the second.
    while (!cv_.wait_for(g, std::chrono::seconds(1), [this] { return done_; })) {
      std::lock_guard<std::mutex> draw(lock_);
      status_->draw();
    }
  }
  StatusLine* status_;
  std::mutex& lock_;
  std::mutex wake_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

std::vector<Json> stepJsons(const std::vector<Step>& steps) {
  std::vector<Json> out;
  for (const auto& s : steps) out.push_back(s.toJson());
  return out;
}

// A slim build plans against its store: `slim` holds that plan and what it still lacks.
int dryRun(const RunConfig& config, const Suite& suite, const std::vector<std::shared_ptr<Backend>>& backends, Io& io,
           const SlimStatus* slim) {
  Discovery found = discover(config, backends);
  // With a slim status the steps come from its plan; the discovery above still serves the notes
  // and the comparison below.
  std::vector<Step> steps = slim ? slim->steps : plan(config, suite, found.pairs);
  if (slim && !slim->missing.isEmpty())
    io.out << "Needs a download first: " << formatBytes(slim->missing.downloadBytes()) << " (\"kestrum-cli fetch\").\n";
  for (const auto& s : steps) io.out << s.label() << "\n";
  const std::vector<Json> jsons = stepJsons(steps);
  if (!steps.empty()) io.out << planTable(planCounts(jsons));
  JsonArray asArray(jsons.begin(), jsons.end());
  for (const auto& [count, model] : cardGroups(asArray)) {
    io.out << count << " identical cards (" << model << "): each runs the whole plan, about " << count
           << " \xC3\x97 one card's time\n";
  }
  // Previews the other ladder's cost for comparison: "all" is compared with "default", and any
  // other ladder with "all". Diagnostics runs and empty plans get no comparison.
  if (!config.diagnostics() && !steps.empty()) {
    const std::string other = config.ladder == "all" ? "default" : "all";
    RunConfig changed = config.copyWith({.ladder = other});
    const bool standIns = slim && !nvidiaLoadedAtStart(io.data());
    std::vector<PlanCount> counts =
        planCounts(stepJsons(plan(changed, suite, standIns ? withCudaStandIns(found.pairs) : found.pairs)));
    if (!counts.empty()) {
      // The total is the last count, so back() needs the check for an empty list.
      const PlanCount& total = counts.back();
      io.out << "With the " << (other == "all" ? "full variant list (--all-variants)" : "default ladder (--ladder default)")
             << ": " << total.networks << " network variants, " << total.steps << " pass-1 attempts, at most "
             << total.maxAttempts << ".\n";
    }
  }
  for (const auto& note : found.notes) io.out << "unavailable: " << note << "\n";
  io.out << std::flush;
  return 0;
}

// Gives JSON null when the record has no scores or no headline score, so the result event can
// still be written.
Json scoreTops(const Json& record) {
  const Json scores = record.get("scores");
  const Json headline = scores.isObject() ? scores.get("kestrum") : Json();
  return headline.isObject() ? topsOf(headline) : Json();
}

// Refusals that need nothing loaded: dev-only options in a prod build.
std::optional<int> refusedInProd(const ParsedArgs& options, Io& io, const BuildConfig& build) {
  if (build.env() != BuildEnv::prod) return std::nullopt;
  if (options.flag("in-process")) {
    io.err << "kestrum-cli: --in-process is a dev-build option (prod builds measure in the worker)\n" << std::flush;
    return 2;
  }
  // Ignored knobs are only named; the run goes on.
  for (const auto& name : build.ignoredKnobs()) io.err << "kestrum-cli: ignoring " << name << " (prod build)\n";
  return std::nullopt;
}

std::optional<RunConfig> benchmarkConfigOrExit(const ParsedArgs& options, Io& io, const BuildConfig& build) {
  try {
    return benchmarkConfig(options, build);
  } catch (const RunOptionsError& e) {
    io.err << "kestrum-cli: " << e.what() << "\n" << std::flush;
    return std::nullopt;
  }
}

RunConfig diagnoseConfig(const ParsedArgs& options, Io& io, const BuildConfig& build, bool inProcess) {
  // The last saved benchmark steers which variants are diagnosed. Without one, a null pointer goes
  // to diagnosticsConfig and the user is told that every variant is covered.
  std::optional<Json> last = lastBenchmarkRecord(io.data());
  RunConfig config = diagnosticsConfig(last ? &*last : nullptr, backendNames(options, build),
                                       options.flag("deep") ? "deep" : "standard");
  config = config.copyWith({.isolation = inProcess ? "none" : "process"});
  if (!last)
    io.out << "No saved benchmark: diagnostics on every variant.\n";
  else
    io.out << "Diagnostics on the fastest passing variant per engine and network of the run of "
           << terminalText(pyStr(last->get("created"))) << ".\n";
  io.out << std::flush;
  return config;
}

// Measures with the status line drawn and Ctrl-C caught; none when the run was interrupted.
std::optional<Json> measureOrInterrupted(MeasureRequest& request, const MeasureFunction& measure,
                                         const ParsedArgs& options, Io& io) {
  // The status line needs a terminal on stdout and is left out for --quiet and --json-progress,
  // where redrawn text would mix with the output.
  const bool jsonProgress = options.flag("json-progress");
  std::optional<StatusLine> status;
  if (!jsonProgress && !options.flag("quiet") && io.outIsStdout && stdoutIsTerminal()) status.emplace(io.out);
  std::mutex drawLock;
  EventCallback inner =
      jsonProgress ? jsonEvents(io.out) : consoleEvents(io, options.flag("quiet"), status ? &*status : nullptr);
  // Events and the redraw thread both write to the terminal, so each takes drawLock first. The
  // callbacks placed in the request refer to locals of this function and must not be called after
  // it returns.
  request.events = [&](const EngineEvent& e) {
    std::lock_guard<std::mutex> g(drawLock);
    inner(e);
  };
  InterruptGuard interrupts;
  request.stopRequested = [&interrupts] { return interrupts.stopped(); };
  Redraw redraw(status ? &*status : nullptr, drawLock);
  // The redraw thread stops before the line is cleared, or it could draw the line again
  // afterwards.
  CloseGuard statusLine([&] {
    redraw.stop();
    if (status) status->clear();
  });
  Json record = measure(request);
  statusLine.close();
  // A single Ctrl-C discards the result even if measuring still returned a record, so nothing is
  // saved or shared.
  if (interrupts.stopped()) return std::nullopt;
  return record;
}

// A slim build's damaged pack files, which a fetch replaces: named, with the way to repair them.
void sayDamagedFiles(const Json& record, Io& sink) {
  if (!isSlimBuild(BuildConfig::current())) return;
  const Json mismatched = record.get("verification").get("mismatched");
  if (!mismatched.isArray()) return;
  int damaged = 0;
  for (const Json& m : mismatched.asArray()) {
    // Only a hash mismatch with a readable path is listed; entries with other reasons are passed
    // over and don't count as damaged.
    if (m.get("why") != Json("hash mismatch") || !m.get("path").isString()) continue;
    sink.out << "  damaged file: " << m.get("path").asString() << "\n";
    ++damaged;
  }
  if (damaged > 0) sink.out << "  \"kestrum-cli fetch\" downloads the damaged files again; then run once more.\n";
  sink.out << std::flush;
}

// The summary, then saving, sharing, the report and the --json copy; the result event last.
int afterRun(const Json& record, const ParsedArgs& options, Io& io, const RunConfig& config, bool diagnose,
             const Json& identity) {
  const std::string data = io.data();
  const bool jsonProgress = options.flag("json-progress");
  // With --json-progress the readable text goes to stderr through this sink, which leaves stdout
  // to the JSON events. Prompts and the data folder still come from the original io.
  Io jsonSink(std::cerr, std::cerr, io.interactive, io.readLine, [&io] { return io.data(); });
  Io& sink = jsonProgress ? jsonSink : io;
  sink.out << printSummary(record) << std::flush;
  sayDamagedFiles(record, sink);
  for (const auto& notice : unseenNotices(record, data)) io.err << "\n" << notice << "\n";
  io.err << std::flush;

  std::optional<std::string> link, savedPath, reportPath;
  // --no-save skips sharing and the report as well, but a --json copy is still written below.
  if (!options.flag("no-save")) {
    SavedRecord saved = saveRecord(record, data, !config.diagnostics());
    savedPath = saved.path.string();
    sink.out << "\n  saved " << *savedPath << "\n" << std::flush;
    if (diagnose) {
      sink.out << "  diagnostics runs are not uploaded and not added to the history\n" << std::flush;
    } else {
      link = shareRecord(record, sink, identity);
    }
    // Comes after sharing because the report step looks up the record's upload state.
    if (!options.flag("no-report")) reportPath = reportAfterRun(record, sink, options.flag("open"));
  }
  if (auto path = options.value("json")) {
    atomicWrite(*path, toJson(record));
    sink.out << "  wrote " << *path << "\n" << std::flush;
  }
  if (link) sink.out << "\nResults: " << *link << "\n" << std::flush;
  if (jsonProgress) {
    // Missing values become JSON null, so the event has the same keys each time: with --no-save,
    // url, record and report are null.
    auto orNull = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(); };
    JsonObject result{{"event", "result"},
                      {"score_tops", scoreTops(record)},
                      {"score_version", record.get("score_version")},
                      {"url", orNull(link)},
                      {"record", orNull(savedPath)},
                      {"report", orNull(reportPath)}};
    io.out << eventJson(Json(result)) << "\n" << std::flush;
  }
  // A report that could not be written doesn't change the exit code, as the measuring itself
  // succeeded.
  return 0;
}

}  // namespace

// Refusals, configuration (built once), pack, backends, the dry run, measuring, and what is done with
// the record.
int runCommand(const ParsedArgs& options, Io& io, bool diagnose, const MeasureFunction& measure) {
  const BuildConfig& build = BuildConfig::current();
  if (std::optional<int> refused = refusedInProd(options, io, build)) return *refused;
  std::optional<RunConfig> config;
  // Usage errors first: nothing is loaded for a command line that cannot run.
  if (!diagnose && !(config = benchmarkConfigOrExit(options, io, build))) return 2;
  // From here on the order matters: the suite is filtered before it is planned or measured, and a
  // diagnose config is filled in before the backends are created from it.
  std::optional<Suite> loaded = suiteOrExit(io);
  if (!loaded) return 2;
  const Suite suite = filterPeak(*loaded, build.knob("KESTRUM_PEAK_SHAPES"));
  // False in a prod build whatever the flag says.
  const bool inProcess = options.flag("in-process") && build.env() != BuildEnv::prod;
  if (diagnose) config = diagnoseConfig(options, io, build, inProcess);

  std::vector<std::shared_ptr<Backend>> backends = createCliBackends(io, config->backends);
  std::optional<SlimStatus> slim;
  std::optional<StoreLock> storeLock;  // a slim build's, held to the end of the run
  if (isSlimBuild(build)) {
    if (options.flag("dry-run")) {
      // A dry run only looks at the store: it passes no lock and goes around the gate that may end
      // the command.
      slim = slimStatusOf(*config, suite, backends, io, nullptr);
    } else if (int code = slimRunGate(*config, suite, backends, io, options.flag("json-progress"), storeLock); code >= 0) {
      return code;
    }
  }
  if (options.flag("dry-run")) return dryRun(*config, suite, backends, io, slim ? &*slim : nullptr);

  MeasureRequest request;
  // The request keeps plain pointers to the config, suite and io, which stay alive because
  // measuring finishes before this function returns.
  request.config = &*config;
  request.suite = &suite;
  request.backends = backends;
  request.inProcess = inProcess;
  request.io = &io;
  request.system = collectSystem();
  const Json identity = machineIdentity(io.data()).toJson();
  // An identity without a string id gives an empty machine id instead of stopping the run.
  request.machineId = identity.get("machine_id").isString() ? identity.get("machine_id").asString() : "";
  const std::optional<Json> record = measureOrInterrupted(request, measure, options, io);
  if (!record) {
    io.err << "\ninterrupted\n" << std::flush;
    return 130;
  }
  // A record without entries ends here with code 2, before anything is saved, shared or reported.
  const Json entries = record->get("entries");
  if (!entries.isArray() || entries.asArray().empty()) {
    io.err << "Nothing ran.\n" << std::flush;
    return 2;
  }
  return afterRun(*record, options, io, *config, diagnose, identity);
}

}  // namespace ks
