/*
 * Keeps settings, history, the journal and the sharing state as notifiers over the data folder
 * named by the app environment. A settings write publishes a new map, which rebuilds the sharing
 * state; a history reload makes the list of all runs read its file again. History that cannot be
 * read counts as empty. Uploads run on their own lane with copied inputs and report back through a
 * weak pointer.
 */
#include "app/state/stores.h"

#include <cmath>
#include <filesystem>
#include <iostream>

#include "app/state/app_env.h"
#include "core/config/settings.h"
#include "core/results/history.h"
#include "core/sharing/upload.h"

namespace ks::app {

namespace fs = std::filesystem;

// --- Settings ---

JsonObject SettingsStore::build(ksui::Ref& ref) {
  dataDir_ = ref.watch(appEnvProvider).dataDir;
  return loadSettings(dataDir_);
}

void SettingsStore::set(const std::string& key, Json value) { setState(setSetting(key, std::move(value), dataDir_)); }

const ksui::NotifierProvider<SettingsStore> settingsProvider("settingsProvider",
                                                             [] { return std::make_unique<SettingsStore>(); });

// A missing key counts as off here, but as on in settingNotOff, so the choice of function sets the
// default.
bool settingOn(const JsonObject& settings, const std::string& key) {
  const Json* v = settings.find(key);
  return v && *v == Json(true);
}

bool settingNotOff(const JsonObject& settings, const std::string& key) {
  const Json* v = settings.find(key);
  return !(v && *v == Json(false));
}

// --- History ---

namespace {

JsonArray currentVersionRows(const std::string& dataDir) {
  JsonArray out;
  try {
    for (const Json& row : loadHistory(dataDir))
      if (row.isObject() && row.get("score_version") == Json(kAppScoreVersion)) out.push_back(row);
  } catch (const std::exception&) {
    // A failed read gives no rows, so callers cannot tell it from an empty history.
    return {};
  }
  return out;
}

}  // namespace

JsonArray HistoryStore::build(ksui::Ref& ref) {
  dataDir_ = ref.watch(appEnvProvider).dataDir;
  return currentVersionRows(dataDir_);
}

const JsonArray& HistoryStore::reload() {
  setState(currentVersionRows(dataDir_));
  return state();
}

const ksui::NotifierProvider<HistoryStore> historyProvider("historyProvider",
                                                           [] { return std::make_unique<HistoryStore>(); });

const ksui::Provider<JsonArray> allRunsProvider("allRunsProvider", [](ksui::Ref& ref) {
  // The value is not used; watching is what makes this provider run again after a reload.
  ref.watch(historyProvider);
  try {
    return loadHistory(ref.read(appEnvProvider).dataDir);
  } catch (const std::exception&) {
    return JsonArray{};
  }
});

// NaN and infinity are numbers to the JSON type but are refused here, which keeps them out of
// scoredRuns.
bool isNum(const Json& value) { return value.isNumber() && std::isfinite(value.asDouble()); }

JsonArray scoredRuns(const JsonArray& rows) {
  JsonArray out;
  for (const Json& row : rows)
    if (row.isObject() && isNum(row.get("score"))) out.push_back(row);
  // Cut after filtering, so rows without a score take no place: of 30 scored rows the first 6 go
  // and the newest 24 stay in order.
  if (out.size() > 24) out.erase(out.begin(), out.end() - 24);
  return out;
}

bool hasOtherVersionRuns(const std::string& dataDir) {
  try {
    for (const Json& row : loadHistory(dataDir))
      if (row.isObject() && row.get("score_version") != Json(kAppScoreVersion) && row.get("comparable") == Json(true))
        return true;
  } catch (const std::exception&) {
  }
  return false;
}

// --- Journal ---

JournalStore::JournalStore(std::string dataDir) : path_((fs::path(dataDir) / kJournalFileName).string()) {}

void JournalStore::clear() const {
  // With an error code the removal reports failure without throwing; a missing file is no error.
  std::error_code ec;
  fs::remove(path_, ec);
}

std::optional<Json> JournalController::build(ksui::Ref& ref) {
  store_.emplace(ref.watch(appEnvProvider).dataDir);
  store_->clear();
  return std::nullopt;
}

void JournalController::resume() {
  if (!state()) return;
  // Copied because the next line replaces the state. Emptying it before the hook runs means a
  // nested resume finds nothing and returns.
  const Json journal = *state();
  setState(std::nullopt);
  if (onResume) onResume(journal);
}

void JournalController::discard() {
  if (store_) store_->clear();
  setState(std::nullopt);
}

const ksui::NotifierProvider<JournalController> journalProvider("journalProvider",
                                                                [] { return std::make_unique<JournalController>(); });

// --- Sharing ---

Lane& uploadLane() {
  static Lane* lane = new Lane();
  return *lane;
}

ShareState ShareController::build(ksui::Ref& ref) {
  owner_ = &ref.container();
  const AppEnv& env = ref.read(appEnvProvider);
  dataDir_ = env.dataDir;
  config_ = env.config;
  // Only the settings are watched, so each change to them rebuilds this state and sets sentFlushes
  // back to 0.
  const JsonObject& settings = ref.watch(settingsProvider);
  return {settingOn(settings, "share_results"), termsAccepted(settings), 0};
}

// Writing the settings rebuilds this controller (it watches them): after the write only locals are
// used, and the queue is flushed by the controller that replaced it.
void ShareController::setEnabled(bool enabled, std::function<void(int)> done) {
  ksui::Container* owner = owner_;
  owner->notifier(settingsProvider).set("share_results", Json(enabled));
  if (enabled)
    owner->notifier(shareProvider).flushQueue(std::move(done));
  else if (done)
    done(0);
}

void ShareController::accept(std::function<void(int)> done) {
  ksui::Container* owner = owner_;
  // The settings store outlives the rebuilds that both writes may cause, so this reference stays
  // usable. The terms go first, so that sharing is not switched on ahead of their acceptance.
  SettingsStore& settings = owner->notifier(settingsProvider);
  settings.set("terms_accepted", Json(kTermsVersion));
  settings.set("share_results", Json(true));
  owner->notifier(shareProvider).flushQueue(std::move(done));
}

void ShareController::flushQueue(std::function<void(int)> done) {
  std::weak_ptr<ShareController> self = weak_from_this();
  uploadLane().call<int>(
      [data = dataDir_, config = config_] { return flush(data, *config).sent; },
      [self, done = std::move(done)](Outcome<int> outcome) {
        int sent = 0;
        if (outcome.ok()) {
          sent = outcome.value();
        } else {
          // Whatever stopped the upload (the network, the server, an address the upload refuses), the
          // queue stays for a later try and the program goes on.
          std::cout << "upload: " << failureText(outcome.failure()) << std::endl;
        }
        // The count changes only if this controller still exists and something was sent; done is
        // called either way, with 0 after a failure.
        if (auto me = self.lock(); me && sent > 0) {
          ShareState next = me->state();
          ++next.sentFlushes;
          me->setState(next);
        }
        if (done) done(sent);
      });
}

const ksui::NotifierProvider<ShareController> shareProvider("shareProvider",
                                                            [] { return std::make_unique<ShareController>(); });

}  // namespace ks::app
