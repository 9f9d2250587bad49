// Measures in a separate worker process, so that a crashing or hanging backend costs one attempt and
// never the caller. Starts the worker at the first job, replaces a dead one at the next.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/worker/box_executor.h"
#include "core/worker/worker_process.h"

namespace ks {

struct WorkerTimeouts {
  using ms = std::chrono::milliseconds;
  ms start{60000};      // longest wait for each line while the worker starts
  ms stopGrace{15000};  // after "stop", how long a job may take before the worker is killed
  ms exit{5000};        // for the worker to exit after it died, crashed or was told to quit
  ms stderrDone{1000};  // for its standard error to end after it exited
  ms poll{50};          // how often cancellation is looked at
  ms arm{120000};       // for a box job's card to warm up and say "armed"
};

class ProcessExecutor : public BoxExecutor {
 public:
  // `command`: the worker program and its arguments (the worker command with pack and data folders).
  ProcessExecutor(std::vector<std::string> command, std::filesystem::path dataDir, WorkerTimeouts timeouts = {});
  ~ProcessExecutor() override;

  // A worker program that cannot be started throws std::system_error; every other failure is a result.
  AttemptResult run(const Job& job, const ProgressFn& progress, const CancelledFn& cancelled) override;
  AttemptResult runBox(const Job& job, const ArmFn& arm, const CancelledFn& cancelled) override;
  // Sends "quit", waits for the exit, kills the worker when it does not come.
  void close() override;

  // The current worker's process id, or -1 (tests).
  int workerPid() const;

  // "worker lost", "crashed (SIGSEGV)", "crashed (signal 12)", "worker exited with status 1", ...
  static std::string describeExit(std::optional<int> status);

 private:
  // What the exchange of a job and of a box job differ in.
  struct Exchange {
    JsonObject first;                              // the message that starts it
    std::optional<JsonObject>* partial = nullptr;  // the last "partial" stats, for a crash report
    // Before each read: a result that ends the exchange; given whether the worker was killed.
    std::function<std::optional<AttemptResult>(bool killed)> beforeRead;
    // The latest a read waits; given whether the worker was killed.
    std::function<WorkerProcess::Clock::time_point(bool killed)> readBy;
    // A message the shared arms do not answer; a result ends the exchange (`ended`: the worker went).
    std::function<std::optional<AttemptResult>(const std::string& type, JsonObject& message,
                                               const std::function<AttemptResult()>& ended)>
        onMessage;
  };
  AttemptResult exchange(const Exchange& x, const CancelledFn& cancelled);
  AttemptResult jobDone(JsonObject& message);
  std::optional<AttemptResult> start();
  bool send(const JsonObject& message, std::chrono::milliseconds within);
  AttemptResult crashed(std::optional<JsonObject> partial, std::optional<std::string> why = std::nullopt);
  AttemptResult forcedStop();
  AttemptResult malformed(const std::optional<std::string>& type, const std::string& fault);
  void forgetExitedWorker();

  std::vector<std::string> command_;
  std::filesystem::path dataDir_;
  WorkerTimeouts timeouts_;
  std::unique_ptr<WorkerProcess> process_;
  int64_t refCount_ = 0;
};

}  // namespace ks
