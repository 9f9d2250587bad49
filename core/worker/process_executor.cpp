/*
 * Drives a child process through JSON messages, one per line: start() waits for "ready", then a
 * "job" or "box" message goes out and exchange() reads answers until one of them, a crash or a
 * stop ends the job. Both kinds of job share that loop and differ in the hooks they put into an
 * Exchange. process_ is the state between jobs: it holds the worker while it can be reused, and
 * the paths that give up on a worker empty it, so the next job starts a fresh one. Answers are not
 * matched to a job, so exchanges must not overlap.
 */
#include "core/worker/process_executor.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/measure/error_text.h"
#include "core/worker/close_guard.h"
#include "core/worker/exchange_files.h"
#include "core/worker/worker_protocol.h"

namespace ks {

namespace fs = std::filesystem;
using Steady = WorkerProcess::Clock;

namespace {

void ignoreSigpipe() {
  // A worker that dies while we write to it must give EPIPE, not end this process.
  static std::once_flag once;
  // A signal's disposition belongs to the whole process, so setting it once covers all executors.
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// The "message" of an "error" or "fatal": its text, or what was sent in its place.
std::optional<std::string> messageText(const JsonObject& m) {
  const Json* v = m.find("message");
  if (v == nullptr) return std::nullopt;
  return v->isString() ? v->asString() : v->dump();
}

// Fractions are cut off: 60000 ms gives "60", 1500 ms gives "1".
std::string wholeSeconds(std::chrono::milliseconds d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

void removeQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

JsonObject withType(const char* type, const JsonObject& rest) {
  JsonObject m{{"type", type}};
  for (const auto& [k, v] : rest) m.set(k, v);
  return m;
}

// Why a message cannot go on the line (a text in it is not UTF-8), or nothing.
std::optional<std::string> unsendable(const JsonObject& message) {
  // A trial encoding whose text is thrown away. Without it the same exception would come out of
  // send() inside exchange(), whose catch block kills the worker, although only the job is at
  // fault.
  try {
    (void)encodeWorkerLine(Json(message));
    return std::nullopt;
  } catch (const JsonEncodeError& e) {
    return std::string(e.what());
  }
}

// Cancellation polling and the kill timer of one call.
struct StopTimer {
  const WorkerTimeouts& t;
  Steady::time_point nextTick;
  Steady::time_point killAt = Steady::time_point::max();  // max: no kill timer
  bool stopSent = false;
  bool killed = false;

  explicit StopTimer(const WorkerTimeouts& timeouts) : t(timeouts), nextTick(Steady::now() + timeouts.poll) {}

  // Runs what is due: at each tick, until a stop was sent, asks `cancelled`; after the grace, kills.
  template <class SendStop, class Kill>
  void due(const CancelledFn& cancelled, SendStop sendStop, Kill kill) {
    // With the default times, a cancellation seen at 100 ms sends "stop" and sets killAt to 15100
    // ms. The grace counts from this reading of the clock, so time spent sending the stop is part
    // of it.
    const auto now = Steady::now();
    if (now >= nextTick) {
      // Counted from now and not from the missed tick, so a late call does not cause a burst of
      // catch-up polls.
      nextTick = now + t.poll;
      if (!stopSent && cancelled && cancelled()) {
        stopSent = true;
        sendStop();
        killAt = now + t.stopGrace;
      }
    }
    if (!killed && now >= killAt) {
      killed = true;
      kill();
    }
  }

  Steady::time_point deadline(Steady::time_point other = Steady::time_point::max()) const {
    // The next tick is always a candidate, so a read wakes up for cancellation even when nothing
    // else is due.
    Steady::time_point d = std::min(nextTick, other);
    // After the kill, killAt lies in the past; leaving it in would make each read time out at once
    // and the loop spin until the worker's output ends.
    if (!killed) d = std::min(d, killAt);
    return d;
  }
};

}  // namespace

ProcessExecutor::ProcessExecutor(std::vector<std::string> command, fs::path dataDir, WorkerTimeouts timeouts)
    : command_(std::move(command)), dataDir_(std::move(dataDir)), timeouts_(timeouts) {
  ignoreSigpipe();
}

ProcessExecutor::~ProcessExecutor() { close(); }

int ProcessExecutor::workerPid() const { return process_ ? process_->pid() : -1; }

std::string ProcessExecutor::describeExit(std::optional<int> status) {
  if (!status) return "worker lost";
  auto name = [](int n) -> const char* {
    switch (n) {
      case 1: return "SIGHUP";
      case 2: return "SIGINT";
      case 3: return "SIGQUIT";
      case 4: return "SIGILL";
      case 5: return "SIGTRAP";
      case 6: return "SIGABRT";
      case 7: return "SIGBUS";
      case 8: return "SIGFPE";
      case 9: return "SIGKILL";
      case 10: return "SIGUSR1";
      case 11: return "SIGSEGV";
      case 13: return "SIGPIPE";
      case 15: return "SIGTERM";
      default: return nullptr;
    }
  };
  const int s = *status;
  // A negative status is a signal number with its sign turned: -11 gives "crashed (SIGSEGV)".
  if (s < 0) {
    const char* n = name(-s);
    return n ? std::string("crashed (") + n + ")" : "crashed (signal " + std::to_string(-s) + ")";
  }
  // Shells report a child's death by signal n as 128 + n, so 139 also reads "crashed (SIGSEGV)". A
  // number without a name here, such as 140, falls through to the plain exit status.
  if (s > 128 && s < 160) {
    if (const char* n = name(s - 128)) return std::string("crashed (") + n + ")";
  }
  return "worker exited with status " + std::to_string(s);
}

void ProcessExecutor::forgetExitedWorker() {
  // A worker that died between two jobs is dropped here; otherwise its death would be reported as
  // a crash of the job about to start.
  if (process_ && process_->exited()) {
    process_->cancelLines();
    process_.reset();
  }
}

bool ProcessExecutor::send(const JsonObject& message, std::chrono::milliseconds within) {
  if (!process_) return false;
  // The newline ends the message for a reader that works line by line.
  return process_->send(encodeWorkerLine(Json(message)) + "\n", Steady::now() + within);
}

// Returns nothing once the worker is ready; a result means the start failed and crashed() has
// already emptied process_.
std::optional<AttemptResult> ProcessExecutor::start() {
  process_ = std::make_unique<WorkerProcess>(command_);
  for (;;) {
    std::string line;
    const auto r = process_->nextLine(line, Steady::now() + timeouts_.start);
    if (r == WorkerProcess::Next::Timeout) {
      process_->kill();
      return crashed(std::nullopt, "worker did not start within " + wholeSeconds(timeouts_.start) + " s");
    }
    if (r == WorkerProcess::Next::End) return crashed(std::nullopt);
    std::string fault;
    const auto m = decodeWorkerLine(line, &fault);
    // A line that yields neither a message nor a fault is skipped, here and in exchange(); a fault
    // ends the start.
    if (!m && !fault.empty()) return crashed(std::nullopt, "worker failed to start: malformed worker message: " + fault);
    if (!m) continue;
    const auto type = messageType(*m);
    if (type == "ready") return std::nullopt;
    if (type == "fatal") return crashed(std::nullopt, "worker failed to start: " + messageText(*m).value_or(""));
  }
}

AttemptResult ProcessExecutor::crashed(std::optional<JsonObject> partial, std::optional<std::string> why) {
  // Taking the worker out of the member first leaves the executor ready for a new start on each
  // way out of this method.
  std::unique_ptr<WorkerProcess> w = std::move(process_);
  std::optional<int> status;
  std::vector<std::string> lines;
  if (w) {
    w->cancelLines();
    bool lost = false;
    status = w->waitExit(timeouts_.exit, &lost);
    // No status and not lost means the worker is still running after the wait. It is killed, and
    // -9 is filled in by hand so that describeExit() says "crashed (SIGKILL)". A lost worker keeps
    // the empty status and reads "worker lost".
    if (!status && !lost) {
      w->kill();
      status = -9;
      w->waitExit(timeouts_.exit);  // reap it: no zombie stays behind
    }
    // The lines are taken only after this wait, because the last output before a crash may still
    // be on its way after the exit.
    w->waitStderrDone(timeouts_.stderrDone);
    lines = w->stderrLines(20);
  }
  // A given reason replaces the exit status; the last lines of standard error follow, as in
  // "crashed (SIGSEGV) | first line | second line".
  std::string reason = why ? *why : describeExit(status);
  for (const std::string& l : lines) reason += " | " + l;
  if (partial) return AttemptCrashedAfterPartial{std::move(*partial), std::move(reason)};
  return AttemptCrashed{std::move(reason)};
}

// Ends a job whose worker the stop timer killed. That death was asked for, so the result is a stop
// and not a crash.
AttemptResult ProcessExecutor::forcedStop() {
  std::unique_ptr<WorkerProcess> w = std::move(process_);
  if (w) {
    w->cancelLines();
    w->waitExit(timeouts_.exit);
  }
  return AttemptStopped{};
}

AttemptResult ProcessExecutor::malformed(const std::optional<std::string>& type, const std::string& fault) {
  // The worker's side of the exchange can no longer be trusted: it goes, the next job starts a new one.
  std::unique_ptr<WorkerProcess> w = std::move(process_);
  if (w) {
    w->cancelLines();
    w->kill();
    w->waitExit(timeouts_.exit);
  }
  return AttemptError{"malformed worker message" + (type ? " \"" + *type + "\"" : std::string()) + ": " + fault};
}

// The loop both kinds of job share: send, poll with the stop timer, decode, the arms every job has;
// a callback that throws takes the worker with it.
AttemptResult ProcessExecutor::exchange(const Exchange& x, const CancelledFn& cancelled) {
  try {
    StopTimer timer(timeouts_);
    auto partial = [&] { return x.partial ? std::move(*x.partial) : std::nullopt; };
    // The same end of output means two things: a stop when our own timer killed the worker,
    // otherwise a crash that keeps the last partial stats.
    const std::function<AttemptResult()> ended = [&] { return timer.killed ? forcedStop() : crashed(partial()); };
    if (auto why = unsendable(x.first)) return AttemptError{"the job cannot be sent to the worker: " + *why};
    if (!send(x.first, timeouts_.start)) return ended();
    for (;;) {
      // Runs before the hook below, so beforeRead and readBy see a kill made in this same round.
      timer.due(
          cancelled, [&] { send(JsonObject{{"type", "stop"}}, timeouts_.poll); }, [&] { process_->kill(); });
      if (x.beforeRead)
        if (std::optional<AttemptResult> result = x.beforeRead(timer.killed)) return std::move(*result);
      std::string line;
      // Waits for the earliest of the next tick, the kill time and the hook's own limit. A timeout
      // is no failure; it only leads back to the top, where whatever is due is run.
      const auto r = process_->nextLine(line, timer.deadline(x.readBy ? x.readBy(timer.killed) : Steady::time_point::max()));
      if (r == WorkerProcess::Next::Timeout) continue;
      if (r == WorkerProcess::Next::End) return ended();
      // A message that cannot be decoded was an answer all the same: waiting on would wait for ever
      // when it was the job's last one.
      std::string fault;
      auto m = decodeWorkerLine(line, &fault);
      if (!m && !fault.empty()) return malformed(std::nullopt, fault);
      if (!m) continue;
      const auto type = messageType(*m);
      if (!type) continue;
      // "stopped" and "error" leave the worker in place for the next job, while "fatal" goes
      // through crashed() and gives it up.
      if (*type == "stopped") return AttemptStopped{};
      if (*type == "error") return AttemptError{messageText(*m).value_or("worker error")};
      if (*type == "fatal") return crashed(partial(), "worker failed: " + messageText(*m).value_or(""));
      // Types the hook does not know return nothing and the loop reads on.
      if (std::optional<AttemptResult> result = x.onMessage(*type, *m, ended)) return std::move(*result);
    }
  } catch (...) {
    // A failing callback leaves the worker mid-job; it must not answer the next job with this one's lines.
    if (process_) {
      process_->kill();
      process_.reset();
    }
    throw;
  }
}

AttemptResult ProcessExecutor::run(const Job& job, const ProgressFn& progress, const CancelledFn& cancelled) {
  forgetExitedWorker();
  if (!process_) {
    if (auto crash = start()) return std::move(*crash);
  }

  std::optional<fs::path> ref;
  if (job.reference) {
    ref = referenceFilePath(dataDir_, ::getpid(), refCount_++);
    try {
      fs::create_directories(ref->parent_path());
      writeNpz(*ref, *job.reference);
    } catch (const std::exception& e) {
      // The guard that removes the file is not set up yet, so a half-written file has to go here.
      removeQuietly(*ref);
      return AttemptError{"cannot write reference file " + ref->filename().string() + ": " + describeError(e)};
    }
  }
  // Lives until exchange() has returned, because the worker may read the file at any time during
  // the job.
  CloseGuard removeRef([&] {
    if (ref) removeQuietly(*ref);
  });

  std::optional<JsonObject> partial;
  Exchange x;
  x.first = withType("job", job.toJson());
  // Only the file name is sent, so the worker has to look in the same data folder; null says there
  // is no reference.
  x.first.set("reference_path", ref ? Json(ref->filename().string()) : Json(nullptr));
  x.partial = &partial;
  x.onMessage = [&](const std::string& type, JsonObject& m, const std::function<AttemptResult()>&)
      -> std::optional<AttemptResult> {
    if (type == "progress") {
      const Json* f = m.find("fraction");
      if (f == nullptr || !f->isNumber()) return malformed(type, "\"fraction\" is not a number");
      if (progress) progress(f->asDouble());
    } else if (type == "partial") {
      Json* s = m.find("stats");
      if (s == nullptr || !s->isObject()) return malformed(type, "\"stats\" is not an object");
      // Each "partial" replaces the one before. The value is used only if the worker crashes or
      // reports "fatal"; "done" brings its own stats.
      partial = std::move(s->asObject());
    } else if (type == "done") {
      return jobDone(m);
    }
    return std::nullopt;
  };
  return exchange(x, cancelled);
}

// A job's "done": its stats, and the raw outputs of the exchange file it names (read, then removed).
AttemptResult ProcessExecutor::jobDone(JsonObject& m) {
  Json* s = m.find("stats");
  std::optional<JsonObject> stats;
  // Stats that are missing or null still count as done, with empty stats and no raw output.
  if (s != nullptr && s->isObject()) {
    stats = std::move(s->asObject());
  } else if (s != nullptr && !s->isNull()) {
    return malformed("done", "\"stats\" is not an object");
  }
  std::optional<NDArrayMap> raw;
  if (stats) {
    Json path;
    // Copied before the erase, which would leave p dangling. The key is taken out because the file
    // it names is gone once this method returns.
    if (const Json* p = stats->find("raw_output_path")) path = *p;
    stats->erase("raw_output_path");
    const fs::path file = path.isString() ? exchangeFile(dataDir_, path.asString()) : fs::path();
    // A path that fails this check is neither read nor removed, and the job still ends as done,
    // without raw outputs.
    if (path.isString() && isRawOutputFile(dataDir_, file.string())) {
      std::error_code ec;
      // symlink_status does not follow links, so a link is not read, and the removal below deletes
      // the link and not its target.
      if (fs::is_regular_file(fs::symlink_status(file, ec))) {
        try {
          raw = readNpz(file);
        } catch (const std::exception& e) {
          removeQuietly(file);
          return AttemptError{"cannot read raw output file " + file.filename().string() + ": " + describeError(e)};
        }
      }
      removeQuietly(file);
    }
  }
  return AttemptDone{std::move(stats), std::move(raw)};
}

AttemptResult ProcessExecutor::runBox(const Job& job, const ArmFn& arm, const CancelledFn& cancelled) {
  forgetExitedWorker();
  if (!process_) {
    if (auto crash = start()) return std::move(*crash);
  }
  // A card that never warms up would hold every other card at the barrier.
  bool armed = false;
  // Taken after start(), so the time a new worker needs to come up does not count against arming.
  const Steady::time_point armBy = Steady::now() + timeouts_.arm;
  Exchange x;
  x.first = withType("box", job.toJson());
  x.beforeRead = [&](bool killed) -> std::optional<AttemptResult> {
    // A worker killed by the stop timer must end as stopped, so the arm limit no longer applies to
    // it.
    if (armed || killed || Steady::now() < armBy) return std::nullopt;
    process_->kill();
    return crashed(std::nullopt, "worker did not arm within " + wholeSeconds(timeouts_.arm) + " s");
  };
  // Once armed or killed, a limit in the past would turn each read into an immediate timeout.
  x.readBy = [&](bool killed) { return armed || killed ? Steady::time_point::max() : armBy; };
  x.onMessage = [&](const std::string& type, JsonObject& m, const std::function<AttemptResult()>& ended)
      -> std::optional<AttemptResult> {
    if (type == "armed") {
      if (armed) return std::nullopt;  // "armed" comes once; a repeat is ignored
      armed = true;
      // The exchange loop stands still while arm() runs: cancellation is not polled and no kill
      // falls due until it returns.
      const BoxWindow window = arm();
      JsonObject go{{"type", "go"}};
      for (const auto& [k, v] : window.toJson()) go.set(k, v);
      if (!send(go, timeouts_.start)) return ended();
    } else if (type == "done") {
      Json* s = m.find("stats");
      if (s != nullptr && s->isObject()) return AttemptDone{std::move(s->asObject()), std::nullopt};
      if (s != nullptr && !s->isNull()) return malformed(type, "\"stats\" is not an object");
      return AttemptDone{};
    }
    return std::nullopt;
  };
  return exchange(x, cancelled);
}

void ProcessExecutor::close() {
  if (!process_) return;
  // Emptying the member first makes a second close(), such as the destructor's, do nothing.
  std::unique_ptr<WorkerProcess> w = std::move(process_);
  w->send(encodeWorkerLine(Json::object({{"type", "quit"}})) + "\n", Steady::now() + timeouts_.exit);
  // The result of sending "quit" is not looked at; a worker that missed it still sees the end of
  // its input.
  w->closeInput();
  if (!w->waitExit(timeouts_.exit)) w->kill();
  // The destructor reaps the killed worker.
}

}  // namespace ks
