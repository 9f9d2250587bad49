// The app's small state objects over files of the data folder: settings, history, the interrupted-run
// journal and the sharing state with the share queue's upload.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/state/ui_queue.h"
#include "core/config/build_config.h"
#include "core/json/json.h"
#include "ui/providers.h"

namespace ks::app {

inline constexpr const char* kAppScoreVersion = "3.3";

// The settings map of settings.json merged over the defaults.
class SettingsStore : public ksui::Notifier<JsonObject> {
 public:
  JsonObject build(ksui::Ref& ref) override;
  // Writes the file atomically and publishes the new map; a failure (or "unknown setting") propagates
  // and leaves the state unchanged.
  void set(const std::string& key, Json value);

 private:
  std::string dataDir_;
};
extern const ksui::NotifierProvider<SettingsStore> settingsProvider;

// Settings switches: "quick", "extras", "share_results" count only when true; "open_report" and
// "auto_update" count unless false.
bool settingOn(const JsonObject& settings, const std::string& key);
bool settingNotOff(const JsonObject& settings, const std::string& key);

// The history rows of the current score version, oldest first.
class HistoryStore : public ksui::Notifier<JsonArray> {
 public:
  JsonArray build(ksui::Ref& ref) override;
  const JsonArray& reload();

 private:
  std::string dataDir_;
};
extern const ksui::NotifierProvider<HistoryStore> historyProvider;
// The lane that uploads run on, one for the process (never joined: an upload may outlast the app).
Lane& uploadLane();

// Every history row, read again whenever the history store publishes.
extern const ksui::Provider<JsonArray> allRunsProvider;

bool isNum(const Json& value);
// The rows with a finite score, at most the last 24.
JsonArray scoredRuns(const JsonArray& rows);
// Some comparable row of another score version exists.
bool hasOtherVersionRuns(const std::string& dataDir);

inline constexpr const char* kJournalFileName = "run_in_progress.json";

class JournalStore {
 public:
  explicit JournalStore(std::string dataDir);
  const std::string& path() const { return path_; }
  void clear() const;  // deletes the file when it exists; failures are ignored

 private:
  std::string path_;
};

// An interrupted run is never offered: the first read deletes a journal left behind and holds none.
class JournalController : public ksui::Notifier<std::optional<Json>> {
 public:
  std::optional<Json> build(ksui::Ref& ref) override;
  void resume();
  void discard();
  // Set by the run session: takes the journal for its next start, then presses run.
  std::function<void(const Json& journal)> onResume;

 private:
  std::optional<JournalStore> store_;
};
extern const ksui::NotifierProvider<JournalController> journalProvider;

struct ShareState {
  bool shareResults = false;
  bool termsAccepted = false;
  // Counts uploads that sent something, so that watchers rebuild although the two switches stayed.
  int sentFlushes = 0;
  bool operator==(const ShareState&) const = default;
};

class ShareController : public ksui::Notifier<ShareState>, public std::enable_shared_from_this<ShareController> {
 public:
  ShareState build(ksui::Ref& ref) override;
  // These write the settings at once and upload on a background lane; done (on the UI thread) gets the
  // number sent. An upload failure is logged as "upload: <error>" and counts 0.
  void setEnabled(bool enabled, std::function<void(int)> done = {});
  void accept(std::function<void(int)> done = {});
  void flushQueue(std::function<void(int)> done = {});

 private:
  ksui::Container* owner_ = nullptr;
  std::string dataDir_;
  std::shared_ptr<const BuildConfig> config_;
};
extern const ksui::NotifierProvider<ShareController> shareProvider;

}  // namespace ks::app
