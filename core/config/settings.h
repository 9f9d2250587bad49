// The user's settings in <data folder>/settings.json, and the terms acceptance kept among them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace ks {

inline constexpr const char* kSettingsFileName = "settings.json";
inline constexpr const char* kTermsVersion = "2026-11-04";

// The eight known settings with their defaults, in file order.
JsonObject defaultSettings();

// The defaults overlaid with the file's values of known keys (any type kept). Never fails:
// a missing, unreadable or malformed file reads as the defaults and is left alone.
JsonObject loadSettings(const std::filesystem::path& dataDir);
// Absent for a key that is not a known setting.
std::optional<Json> getSetting(std::string_view key, const std::filesystem::path& dataDir);
// Writes the whole settings object atomically and returns it. An unknown key throws
// std::invalid_argument ("unknown setting: <key>") and writes nothing. A malformed settings.json
// is kept beside the new one as settings.json.bad-<stamp>[-n], never over an earlier copy.
JsonObject setSetting(std::string_view key, Json value, const std::filesystem::path& dataDir);

// "terms_accepted" equals the current terms version.
bool termsAccepted(const JsonObject& settings);
bool ensureAccepted(const std::filesystem::path& dataDir);
// Records the current terms version and turns sharing on, unless the user turned it off.
// True when sharing is on afterwards.
bool acceptTerms(const std::filesystem::path& dataDir);

}  // namespace ks
