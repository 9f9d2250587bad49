// The app's one doorway to measurement: loads the pack, creates the backends, takes the store lock
// of a slim build, runs the run driver with worker processes, keeps the record and writes its report.
// Every operation answers on the UI thread; the blocking work runs on threads of the host.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/state/app_env.h"
#include "app/state/ui_queue.h"
#include "core/components/missing_set.h"
#include "core/json/json.h"
#include "core/model/backend.h"
#include "core/model/run_config.h"
#include "core/model/suite.h"
#include "core/sharing/signing.h"
#include "engine/platform/install_key_store.h"
#include "report/upload_state.h"

namespace ks::app {

// A failure of the host's own state (no worker next to the app).
class StateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kNoWorkerMessage = "measurement worker (kestrum-worker or kestrum-cli) not found next to the app";

struct Preview {
  std::vector<Json> steps;            // Step::toJson() of the plan
  std::vector<std::string> problems;  // backend notes, discovery notes, then (slim) NVIDIA pin problems
  std::optional<MissingSet> missing;  // slim builds only
  bool restart = false;               // slim: NVIDIA libraries arrived after the backends were opened
};

// Which steps of keeping a record succeeded. A failed step ends the keeping; what was written stays.
struct KeepResult {
  std::optional<std::string> recordPath = std::nullopt;  // the record file was written
  bool historyRow = false;                               // a history row was appended
  std::optional<std::string> notQueuedBecause = std::nullopt;
  bool queued = false;
  bool registered = false;
  std::optional<std::string> failure = std::nullopt;     // the failing step's text
  bool saved() const { return recordPath.has_value(); }
};

template <typename T>
using Reply = std::function<void(Outcome<T>)>;
using EventSink = std::function<void(const Json& event)>;  // Engine event JSON, {"event": kind, ...}
using StopTest = std::function<bool()>;

class EngineHost {
 public:
  virtual ~EngineHost() = default;
  // Events arrive in order on the UI thread; stop is asked there every 50 ms; done gets the record.
  virtual void run(const RunConfig& config, EventSink onEvent, StopTest shouldStop, Reply<Json> done) = 0;
  virtual void preview(const RunConfig& config, Reply<Preview> done) = 0;
  virtual void keep(const Json& record, std::function<void(KeepResult)> done) = 0;
  // The report's path, or none when it could not be written ("HTML report unavailable: …" on stdout).
  virtual void writeReport(const Json& record, const std::optional<report::UploadState>& upload,
                           std::function<void(std::optional<std::string>)> done) = 0;
  virtual void installKeyStore(std::function<void(std::string)> done) = 0;
};

using KeyStoreFactory = std::function<std::unique_ptr<InstallKeyStore>(const std::string& dataDir)>;
std::unique_ptr<InstallKeyStore> appInstallKeyStore(const std::string& dataDir);

struct CreatedSet {
  std::vector<std::shared_ptr<Backend>> backends;
  std::vector<std::string> notes;
};

// Test seams of the host; the defaults are the real ones.
struct HostSeams {
  // Registers the factories and creates the configuration's backends (ONNX Runtime and cuBLASLt).
  std::function<CreatedSet(const AppEnv&, const RunConfig&)> createBackends;
  std::string exeDir;  // the running program's folder
};

class LocalEngineHost : public EngineHost {
 public:
  LocalEngineHost(AppEnv env, KeyStoreFactory keyStoreFactory, std::shared_ptr<const AttestationProvider> attestation,
                  std::vector<std::string> problems, HostSeams seams = {});
  ~LocalEngineHost() override;

  void run(const RunConfig& config, EventSink onEvent, StopTest shouldStop, Reply<Json> done) override;
  void preview(const RunConfig& config, Reply<Preview> done) override;
  void keep(const Json& record, std::function<void(KeepResult)> done) override;
  void writeReport(const Json& record, const std::optional<report::UploadState>& upload,
                   std::function<void(std::optional<std::string>)> done) override;
  void installKeyStore(std::function<void(std::string)> done) override;

  // The worker's argument list for the suite, or none when no worker lies next to the app.
  std::optional<std::vector<std::string>> workerCommand(const Suite& suite) const;

  // Blocking forms, for the host's threads and tests.
  Json runBlocking(const RunConfig& config, const EventSink& onEvent, const std::function<bool()>& cancelled);
  Preview previewBlocking(const RunConfig& config);
  KeepResult keepBlocking(const Json& record) const;
  std::optional<std::string> writeReportBlocking(const Json& record, const std::optional<report::UploadState>& upload) const;

 private:
  const Suite& _loadSuite();
  const CreatedSet& _backendsFor(const RunConfig& config);
  Json _runLocked(const RunConfig& config, const Suite& suite, const std::vector<std::shared_ptr<Backend>>& backends,
                  const EventSink& onEvent, const std::function<bool()>& cancelled);

  AppEnv env_;
  KeyStoreFactory keyStoreFactory_;
  std::shared_ptr<const AttestationProvider> attestation_;
  std::vector<std::string> startProblems_;
  HostSeams seams_;

  std::mutex cacheMutex_;  // the caches fill once and are then only read
  std::optional<Suite> suite_;
  std::optional<CreatedSet> backends_;
  std::mutex useMutex_;    // one user of the backends at a time: a run or a preview

  std::atomic<bool> stop_{false};
  std::thread runThread_;
  unsigned pollSource_ = 0;  // the main loop's stop poll of the current run
  Lane lane_;              // preview, keep, report and key-store calls, in order
};

}  // namespace ks::app
