/*
 * Reads the settings file, lays its known keys over the defaults, and writes the full object back
 * on a change. Loading and setting share readStored and merged, so a write also fills in absent
 * keys and drops unknown ones. Nothing is cached: each call reads the file again.
 */
#include "core/config/settings.h"

#include <stdexcept>
#include <system_error>

#include "core/files/atomic_write.h"
#include "core/files/whole_file.h"
#include "core/json/py_json.h"
#include "core/results/identifiers.h"

namespace ks {
namespace fs = std::filesystem;

namespace {

// Missing and Bad both read as the defaults; only Bad makes setSetting move the old file aside
// before writing.
enum class FileState { Missing, Good, Bad };

struct StoredSettings {
  FileState state = FileState::Missing;
  JsonObject values;  // the file's object when Good
};

StoredSettings readStored(const fs::path& dataDir) {
  const fs::path file = dataDir / kSettingsFileName;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link goes on to the read instead of
  // counting as missing.
  if (!fs::exists(fs::symlink_status(file, ec)) || ec) return {};
  StoredSettings out;
  // Set before the read, so each early return and a parse exception leave the state at Bad.
  out.state = FileState::Bad;
  const std::optional<std::string> text = readWholeFile(file).bytes;
  if (!text) return out;
  try {
    Json doc = Json::parse(*text);
    if (!doc.isObject()) return out;
    out.values = std::move(doc.asObject());
    out.state = FileState::Good;
  } catch (const std::exception&) {
  }
  return out;
}

JsonObject merged(const JsonObject& stored) {
  JsonObject settings = defaultSettings();
  // With {"quick": true, "x": 1} in the file, quick replaces its default and x finds no slot.
  for (const auto& [key, value] : stored)
    if (Json* slot = settings.find(key)) *slot = value;
  return settings;
}

}  // namespace

JsonObject defaultSettings() {
  return JsonObject{
      {"share_results", true}, {"terms_accepted", nullptr}, {"quick", false},
      {"extras", false},       {"auto_update", true},       {"open_report", true},
      {"all_variants", false}, {"notice_seen_trt-rtx", false},
  };
}

JsonObject loadSettings(const fs::path& dataDir) { return merged(readStored(dataDir).values); }

std::optional<Json> getSetting(std::string_view key, const fs::path& dataDir) {
  JsonObject settings = loadSettings(dataDir);
  if (const Json* v = settings.find(key)) return *v;
  return std::nullopt;
}

JsonObject setSetting(std::string_view key, Json value, const fs::path& dataDir) {
  if (!defaultSettings().contains(key))
    throw std::invalid_argument("unknown setting: " + std::string(key));
  StoredSettings stored = readStored(dataDir);
  JsonObject settings = merged(stored.values);
  settings.set(key, std::move(value));
  fs::create_directories(dataDir);
  const fs::path file = dataDir / kSettingsFileName;
  if (stored.state == FileState::Bad) {
    // Keep what the user had; it may be a hand edit worth repairing. Every damaged copy gets a name
    // of its own, so a second one never replaces the first.
    fs::rename(file, asideName(file, wallNow()));
  }
  // Comes after the rename above, because this write takes over the same name.
  atomicWrite(file, pyJsonDumps(Json(settings), 1));
  return settings;
}

bool termsAccepted(const JsonObject& settings) {
  const Json* v = settings.find("terms_accepted");
  // The type test comes first, since the default is null and a hand-edited file can hold another
  // type.
  return v != nullptr && v->isString() && v->asString() == kTermsVersion;
}

bool ensureAccepted(const fs::path& dataDir) { return termsAccepted(loadSettings(dataDir)); }

bool acceptTerms(const fs::path& dataDir) {
  JsonObject settings = setSetting("terms_accepted", kTermsVersion, dataDir);
  // A user who turned sharing off stays off; only the default (or an earlier "on") turns it on.
  const Json* share = settings.find("share_results");
  // The acceptance is already stored here, so false reports only that sharing stayed off.
  if (share != nullptr && *share == Json(false)) return false;
  setSetting("share_results", true, dataDir);
  return true;
}

}  // namespace ks
