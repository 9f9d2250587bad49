// The conductor of one benchmark run: checks the terms, builds the run configuration, drives the run
// through the engine host, turns its events into home-model updates and beats, and finishes it
// (keep, report, share, open). Everything runs on the UI thread; the host does the blocking work.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state/engine_host.h"
#include "app/state/run_controller.h"
#include "core/json/json.h"
#include "core/model/run_config.h"
#include "ui/providers.h"

namespace ks::app {

struct Headline {
  bool comparable = false;
  bool partial = false;
  std::optional<std::string> reason;
  std::optional<double> tops;
  std::optional<std::string> label;
};

class RunSession : public std::enable_shared_from_this<RunSession> {
 public:
  explicit RunSession(ksui::Container& container) : c_(container) {}

  bool start();
  RunConfig config() const;
  void queueDiagnostics();
  void cancelDiagnostics() { queued_.reset(); }
  void previewAtLaunch();
  void onEvent(const Json& event);
  void takeJournal(const Json& journal) { pendingJournal_ = journal; }

  // Hooks of the download and update controllers: the missing set of a preview, and whether a run
  // may not start now. None until those controllers are made.
  std::function<void(const std::optional<MissingSet>& missing, bool restart)> planned;
  std::function<bool()> downloadBlocksRun;
  std::function<bool()> updateBlocksRun;

  const std::map<std::string, std::string>& targetNames() const { return targetNames_; }
  const std::map<std::string, std::string>& targetUnits() const { return targetUnits_; }
  // Seconds since the start as "mm:ss" (minutes not capped).
  std::string _elapsed() const;
  // Test seams: adjusts the configuration of each start; called when a run's upload wait ends.
  std::function<void(RunConfig&)> tuneConfig;
  std::function<void()> onUploadSettled;

 private:
  void _run(const RunConfig& config, int serial);
  void _afterRun(const RunConfig& config, const Outcome<Json>& outcome, int serial);
  void _keep(const RunConfig& config, const Json& record, int serial);
  void _persisted(const std::optional<std::string>& report, const std::string& text);
  void _uploadThenOpen(const Json& record, const std::optional<std::string>& report, int serial);
  void _uploaded(const Json& record, int serial, std::function<void(std::optional<std::string>)> done);
  void _finish(RunPhase phase, const std::optional<std::string>& note, const Json* record);
  void _entryLanded(const Json& entry);
  void _logText(const std::string& text);
  void _logFailure(const std::string& failure, const std::string& what = "run failed");
  void _clearJournal();

  ksui::Container& c_;
  std::optional<std::chrono::system_clock::time_point> startedAt_;
  std::map<std::string, std::string> targetNames_;
  std::map<std::string, std::string> targetUnits_;
  std::optional<Json> pendingJournal_;
  std::optional<RunConfig> queued_;
  int serial_ = 0;  // tags a run's late upload answers so that they never touch a later run
};

extern const ksui::Provider<std::shared_ptr<RunSession>> runSessionProvider;

// The failure's first line; more than 80 characters: the first 77 and "…" (UTF-8 characters).
std::string _short(const std::string& failure);
std::string elapsedText(long seconds);
Headline headline(const Json& record);
std::vector<std::string> settleCandidates(bool newBest, std::optional<double> delta, bool partial,
                                          const std::optional<std::string>& reason,
                                          const std::optional<std::string>& label, double tops);
// "+" for 0 or more, then the value with that many decimals.
std::string signedText(int decimals, double value);
std::optional<std::string> boxNoteOf(const Json& record);

}  // namespace ks::app
