/*
 * Takes one benchmark run from its start to its outcome. A start picks the configuration, resets
 * the home model and, after a short delay, hands the run to the engine host with callbacks for
 * events, the stop poll and the outcome. The outcome is then sorted into failed, stopped or kept,
 * and a failure is logged before the run is finished. The callbacks and hooks hold the session
 * weakly, so each must lock it first and does without it once it is gone.
 */
#include "app/state/run_session.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "app/state/date_text.h"
#include "app/state/home_model.h"
#include "app/state/stores.h"
#include "core/config/diagnostics_config.h"
#include "core/config/settings.h"
#include "core/encoding/ascii_text.h"
#include "core/json/py_text.h"
#include "core/model/record_fields.h"
#include <cmath>
#include "core/files/atomic_write.h"

namespace ks::app {

namespace fs = std::filesystem;

namespace {

// A file-system failure's own message, without the library's prefix, the system's text and the path.
std::string ownMessage(const fs::filesystem_error& e) {
  // With "filesystem error: cannot open: No such file or directory [/x]" the prefix goes first,
  // then everything from ": No such file", which leaves "cannot open". Text without these parts
  // passes through whole.
  std::string s = e.what();
  const std::string prefix = "filesystem error: ";
  if (s.rfind(prefix, 0) == 0) s = s.substr(prefix.size());
  const size_t cut = s.find(": " + e.code().message());
  return cut == std::string::npos ? s : s.substr(0, cut);
}

// One entry with non-null stats is enough for _afterRun to keep the record, even if the other
// entries failed. A record whose entries are not an array counts as having none.
bool anyStats(const Json& record) {
  const Json entries = record.get("entries");
  if (!entries.isArray()) return false;
  for (const Json& e : entries.asArray())
    if (e.isObject() && e.contains("stats") && !e.get("stats").isNull()) return true;
  return false;
}

std::string noMeasurementText(const Json& record) {
  std::vector<std::string> lines;
  const Json entries = record.get("entries");
  // Entries that are not an array become an empty list, so the text is still built, with its
  // heading and no workload lines.
  for (const Json& e : entries.isArray() ? entries.asArray() : JsonArray{}) {
    if (!e.isObject()) continue;
    const Json error = e.get("error");
    lines.push_back("  " + pyStr(workloadOf(e)) + " on " + pyStr(targetOf(e)) + ": " +
                    (e.contains("error") && !error.isNull() ? pyStr(error) : std::string("no result")));
  }
  return "no measurement succeeded:\n" + join(lines, "\n") + "\n";
}

}  // namespace

std::string _short(const std::string& failure) {
  const std::string first = failure.substr(0, failure.find('\n'));
  // Cutting by bytes could split a character. Bytes of the form 10xxxxxx continue a character and
  // are skipped, so the size of this list is the character count. With 81 characters, starts[77]
  // is where the 78th begins, and the cut there keeps 77 whole ones; with 80 the line stays as it
  // is.
  std::vector<size_t> starts;  // byte offset of each character
  for (size_t i = 0; i < first.size(); ++i)
    if ((static_cast<unsigned char>(first[i]) & 0xC0) != 0x80) starts.push_back(i);
  if (starts.size() <= 80) return first;
  return first.substr(0, starts[77]) + "\xE2\x80\xA6";
}

std::string elapsedText(long seconds) {
  // The start time comes from the system clock, which can be set back during a run; a negative
  // span then shows as 00:00. 3725 seconds give 62:05.
  if (seconds < 0) seconds = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02ld:%02ld", seconds / 60, seconds % 60);
  return buf;
}

std::string RunSession::_elapsed() const {
  if (!startedAt_) return elapsedText(0);
  return elapsedText(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - *startedAt_).count());
}

RunConfig RunSession::config() const {
  const BuildConfig& build = c_.read(appEnvProvider).build();
  const JsonObject& settings = c_.read(settingsProvider);
  RunConfig c;
  // Either source turns quick on; the knob cannot turn off a setting that is on.
  const bool quick = settingOn(settings, "quick") || build.knobOn("KESTRUM_QUICK");
  c.measure.minSeconds = quick ? 1.0 : 2.0;
  c.measure.minIters = quick ? 10 : 30;
  c.measure.maxIters = 20000;
  c.measure.warmupIters = quick ? 3 : 10;
  c.measure.probes = "none";
  c.measure.eval = true;
  c.measure.rotateK = 8;
  c.measure.prepareOnly = false;
  // Replaces the quick or normal minimum. The whole text must be a finite number above 0: "5"
  // gives 5.0, while "5s" stops after one of its two characters and is ignored, as is text that
  // makes stod throw.
  if (auto s = build.knob("KESTRUM_SECONDS")) {
    try {
      size_t used = 0;
      const double v = std::stod(*s, &used);
      if (used == s->size() && v > 0 && std::isfinite(v)) c.measure.minSeconds = v;
    } catch (const std::exception&) {
    }
  }
  // Blank parts are dropped, so "a, ,b" gives a and b. A list with nothing left, such as ",",
  // keeps the configuration's own default.
  if (auto names = build.knob("KESTRUM_BACKENDS")) {
    std::vector<std::string> list;
    for (const std::string& part : split(*names, ','))
      if (!trim(part).empty()) list.push_back(trim(part));
    if (!list.empty()) c.backends = list;
  }
  c.roles = {"cpu", "gpu", "npu"};
  c.quick = quick;
  c.isolation = "process";
  c.extras = settingOn(settings, "extras") || build.knobOn("KESTRUM_EXTRAS");
  c.repeats = 5;
  c.repeatSeconds = 2.0;
  c.networkSeconds = 1.0;
  // Only the exact text "0" turns this off; an unset knob compares unequal and leaves it on.
  c.peak = build.knob("KESTRUM_PEAK") != std::optional<std::string>("0");
  c.includeKnownCrashes = false;
  c.mode = "benchmark";
  c.ladder = "all";
  c.largePeak = false;
  return c;
}

void RunSession::queueDiagnostics() {
  const std::string data = c_.read(appEnvProvider).dataDir;
  const std::optional<Json> last = lastBenchmarkRecord(data);
  // The result waits in queued_ until the next start takes it or cancelDiagnostics drops it. With
  // no earlier benchmark record a null pointer is passed.
  queued_ = diagnosticsConfig(last ? &*last : nullptr, config().backends);
}

bool RunSession::start() {
  const AppEnv& env = c_.read(appEnvProvider);
  // Checked against the settings file before anything is taken or reset, so a refused start leaves
  // the pending journal, the queued configuration and the home model as they were.
  if (!termsAccepted(loadSettings(env.dataDir))) return false;
  HomeModel& home = c_.notifier(homeProvider);
  home.set({.errorLog = cleared<std::string>()});
  // Both are emptied at once, whichever is used. A start from a journal therefore also drops a
  // queued configuration, and a journal that fails to parse is not tried again on the next press.
  std::optional<Json> journal = std::exchange(pendingJournal_, std::nullopt);
  std::optional<RunConfig> queued = std::exchange(queued_, std::nullopt);
  RunConfig configuration;
  try {
    configuration = journal ? RunConfig::fromJson(journal->get("config")) : queued ? *queued : config();
  } catch (const std::exception& e) {
    _logFailure(e.what());
    _clearJournal();
    home.set({.progressText = std::string("Could not resume the interrupted run")});
    return false;
  }
  // Applied after the choice, so it reaches resumed, queued and ordinary configurations alike.
  if (tuneConfig) tuneConfig(configuration);
  startedAt_ = std::chrono::system_clock::now();
  targetNames_.clear();
  targetUnits_.clear();
  home.set({.targetTitle = std::string("TARGET"), .lastTitle = std::string("LAST RESULT"), .telemetryLoading = true,
            .telemetryColor = cleared<ksui::Color>(), .uploadNote = cleared<std::string>(),
            .progressText = cleared<std::string>(), .titleScore = cleared<double>(), .boxNote = cleared<std::string>()});
  home.resetChart();
  // The delayed call carries its own copy of the number, so the later steps of this run can be
  // told from those of a run started after it.
  const int serial = ++serial_;
  std::weak_ptr<RunSession> self = weak_from_this();
  afterMs(static_cast<int>(runStartDelay().count()), [self, configuration, serial] {
    if (auto me = self.lock()) me->_run(configuration, serial);
  });
  return true;
}

void RunSession::_run(const RunConfig& configuration, int serial) {
  std::weak_ptr<RunSession> self = weak_from_this();
  ksui::Container* c = &c_;
  c_.read(engineHostProvider)->run(
      configuration,
      [self](const Json& event) {
        if (auto me = self.lock()) me->onEvent(event);
      },
      // The session goes with the container's state: a poll that outlives it stops the run.
      [self, c] { return !self.lock() || c->read(runControllerProvider).phase == RunPhase::stopping; },
      [self, configuration, serial](Outcome<Json> outcome) {
        if (auto me = self.lock()) me->_afterRun(configuration, outcome, serial);
      });
}

void RunSession::_afterRun(const RunConfig& configuration, const Outcome<Json>& outcome, int serial) {
  // The log entry comes before the note, and the journal is cleared on failure whatever the
  // exception's type.
  if (!outcome.ok()) {
    _logFailure(failureText(outcome.failure()));
    _clearJournal();
    std::string note;
    try {
      // Rethrown to sort by type: a file-system error without a workloads folder is reported as a
      // pack that is not installed, and one with a folder shows its shortened message.
      std::rethrow_exception(outcome.failure());
    } catch (const fs::filesystem_error& e) {
      note = c_.read(appEnvProvider).workloadsDir ? "Run failed  \xC2\xB7  " + ownMessage(e) : "No workload pack installed";
    } catch (...) {
      note = "Run failed  \xC2\xB7  " + _short(failureText(outcome.failure()));
    }
    _finish(RunPhase::failed, note, nullptr);
    return;
  }
  const Json& record = outcome.value();
  // The phase is tested too, so a run that completes while a stop is pending ends as stopped and
  // its measurements are not kept.
  if (record.get("stopped") == Json(true) || c_.read(runControllerProvider).phase == RunPhase::stopping) {
    _finish(RunPhase::stopped, std::nullopt, nullptr);
    return;
  }
  if (anyStats(record)) {
    _keep(configuration, record, serial);
    return;
  }
  // Written first, because the note sends the user to that file.
  _logText(noMeasurementText(record));
  _finish(RunPhase::failed, std::string("No measurement succeeded  \xC2\xB7  see last_error.txt"), nullptr);
}

void RunSession::previewAtLaunch() {
  std::weak_ptr<RunSession> self = weak_from_this();
  c_.read(engineHostProvider)->preview(config(), [self](Outcome<Preview> outcome) {
    auto me = self.lock();
    if (!me) return;
    const AppEnv& env = me->c_.read(appEnvProvider);
    HomeModel& home = me->c_.notifier(homeProvider);
    try {
      const Preview& p = outcome.value();
      for (const std::string& problem : p.problems) std::cerr << "Kestrum note: " << problem << "\n";
      std::cerr << std::flush;
      home.preview(JsonArray(p.steps.begin(), p.steps.end()), env.packLabel);
      // An exception thrown by this hook also reaches the handler below, which replaces the steps
      // just shown with an empty preview.
      if (me->planned) me->planned(p.missing, p.restart);
    } catch (const std::exception& e) {
      std::cerr << "Kestrum: workload pack unavailable: " << e.what() << std::endl;
      home.preview({}, env.packLabel);
    }
  });
}

void RunSession::_logText(const std::string& text) {
  const std::string line = localIsoMillis(wallNow()) + "  " + text;
  std::cerr << line << std::flush;
  try {
    const fs::path file = fs::path(c_.read(appEnvProvider).dataDir) / "last_error.txt";
    atomicWrite(file, line);
    // Reached only when the write has succeeded, so the home model is not given a path after a
    // failed one. A failed write is swallowed; the text has already gone to stderr.
    c_.notifier(homeProvider).set({.errorLog = Settable<std::string>(file.string())});
  } catch (const std::exception&) {
  }
}

// C++ exceptions carry no stack of where they were thrown, and a backtrace taken here would show
// the main loop, not the fault: the trace line stays empty.
void RunSession::_logFailure(const std::string& failure, const std::string& what) {
  // A failure "disk full" is logged as "run failed: disk full" followed by an empty line.
  _logText(what + ": " + failure + "\n" + "" + "\n");
}

void RunSession::_clearJournal() { JournalStore(c_.read(appEnvProvider).dataDir).clear(); }

const ksui::Provider<std::shared_ptr<RunSession>> runSessionProvider("runSessionProvider", [](ksui::Ref& ref) {
  auto session = std::make_shared<RunSession>(ref.container());
  RunController& rc = ref.container().notifier(runControllerProvider);
  std::weak_ptr<RunSession> weak = session;
  rc.startHook = [weak] {
    auto s = weak.lock();
    // A session that is gone reports that no run was started.
    return s && s->start();
  };
  rc.blocker = [weak] {
    auto s = weak.lock();
    if (!s) return false;
    // A hook that is not set does not block; the update hook is asked only when the download hook
    // lets the run pass.
    if (s->downloadBlocksRun && s->downloadBlocksRun()) return true;
    return s->updateBlocksRun && s->updateBlocksRun();
  };
  ref.container().notifier(journalProvider).onResume = [weak, &rc](const Json& journal) {
    // The journal must be handed over before the press, or a start made by that press would build
    // an ordinary configuration instead.
    if (auto s = weak.lock()) s->takeJournal(journal);
    rc.press();
  };
  return session;
});

}  // namespace ks::app
