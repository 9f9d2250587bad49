// Reading the run history kept in the data folder.
#pragma once

#include <filesystem>

#include "core/json/json.h"

namespace ks {

inline constexpr const char* kHistoryFileName = "history_v2.json";

// The rows of <dataDir>/history_v2.json, oldest first. Never fails: a missing, unreadable or
// malformed file, or one that is not a list, gives no rows. Rows that are not objects, or whose
// "npu", "gpu" or "cpu" is present and neither null nor a finite number, are left out.
JsonArray loadHistory(const std::filesystem::path& dataDir);

}  // namespace ks
