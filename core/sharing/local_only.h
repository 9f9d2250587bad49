// Engines whose results may be shown on this machine but never published, and the shared form of a
// record without them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace ks {

struct Target;

struct LocalOnlyEngine {
  std::string id;  // prefix of the engine's target keys
  std::string ep;  // its ONNX Runtime execution provider
  std::string name;
  std::string licenceTitle;
  std::string licenceAddress;

  std::string label() const;          // "<name>: local only (NVIDIA licence)"
  std::string noticeSeenKey() const;  // the settings key recording that the notice was shown
  std::string notice() const;
};

const std::vector<LocalOnlyEngine>& localOnlyEngines();

// For a live target: its "ep" option, or its key "<id>-<role>" or "<id>-<role>-…".
const LocalOnlyEngine* localOnlyOf(const Target& target);
const LocalOnlyEngine* localOnlyOf(const std::string& key, const std::string& role, const JsonObject& options);
// For a target id as stored in records: the part after the first ":" begins with "<id>-".
const LocalOnlyEngine* localOnlyOfId(const Json& targetId);
bool hasLocalOnly(const Json& record);
// The record as it may leave the machine: local-only targets and entries removed, the shared scores
// and their comparability in place of the local ones. A record without local-only results is
// returned as it is.
Json sharedView(const Json& record);
// The notices of the record's local-only engines not shown before for this data folder; each one
// returned is marked as shown in the settings. Failures to write the settings pass on.
std::vector<std::string> unseenNotices(const Json& record, const std::filesystem::path& dataDir);

}  // namespace ks
