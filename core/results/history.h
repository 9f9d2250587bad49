// Reading the run history kept in the data folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json/json.h"

namespace ks {

inline constexpr const char* kHistoryFileName = "history_v2.json";

// What <dataDir>/history_v2.json holds, and whether reading it lost anything.
struct HistoryFile {
  enum class State { Missing, Good, Damaged };
  State state = State::Missing;
  JsonArray rows;       // the usable rows, oldest first
  size_t leftOut = 0;   // items of a good list that were not usable rows
  std::string fault;    // why a damaged file could not be used
  std::optional<std::string> bytes;  // the file as read; none when missing or unreadable
};

HistoryFile readHistoryFile(const std::filesystem::path& dataDir);

// The rows of <dataDir>/history_v2.json, oldest first. Never fails: a missing, unreadable or
// malformed file, or one that is not a list, gives no rows. Rows that are not objects, or whose
// "npu", "gpu" or "cpu" is present and neither null nor a finite number, are left out.
JsonArray loadHistory(const std::filesystem::path& dataDir);

}  // namespace ks
