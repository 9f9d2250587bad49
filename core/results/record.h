// The result record of a run, its file in <data folder>/results, and the history row kept for it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json/json.h"
#include "core/results/identifiers.h"

namespace ks {

struct Target;

inline constexpr const char* kResultSchema = "kestrum.result/4";
inline constexpr const char* kAppVersion = "3.3.0";
inline constexpr const char* kScoreVersion = "3.3";
inline constexpr size_t kHistoryLimit = 200;

struct RecordParts {
  Json config;             // the run description
  JsonArray entries;
  WallTime start;
  WallTime end;            // when the record is built
  std::string machineId;
  Json runtimes = Json::object();  // backend name -> its versions object
  Json scores;             // the scores block, null for a stopped run
  bool stopped = false;
  std::string suiteName;
  std::string suiteVersion;
  Json system = Json::object();
  JsonArray targets;       // record form: id, backend, role, name, vendor, device
};

// A target as a record lists it: id, backend, role, name, vendor, device.
Json recordTarget(const Target& target);

// A fresh record with a new id; keys in record order.
Json buildRecord(const RecordParts& parts);
// The record file's text: the JSON-safe copy, indent 1.
std::string toJson(const Json& record);
// The history row of a saved record. A part that is absent or null reads as empty; one of another
// kind than an object is a JsonTypeError.
Json summarize(const Json& record, const std::filesystem::path& path);

using LogLine = std::function<void(const std::string&)>;

struct SaveOptions {
  std::optional<WallTime> now;  // the moment of saving; the wall clock when absent
  LogLine log;                  // where problems with the history are told; standard error when empty
};

struct SavedRecord {
  std::filesystem::path path;
  bool historyFailed = false;  // a history row was asked for and could not be written
  std::string historyError;
};

// Writes <dataDir>/results/<stamp>_<id8>.json atomically and, with `addHistory`, appends its row to
// the history. The record's "id" must be a record id (uuid4's form); anything else is refused with
// std::invalid_argument before a path is made from it. A failure to write the record file passes on;
// a file-system failure while writing the history is logged and flagged on the result.
SavedRecord saveRecord(const Json& record, const std::filesystem::path& dataDir, bool addHistory,
                       const SaveOptions& options = {});

// Loads the history, keeps the newest kHistoryLimit rows with the cleaned `row` last, and writes it
// atomically, all under the lock file history_v2.json.lock so that runs saving at once keep every row. A history file that cannot be used, or one with rows that reading leaves out, is first
// copied aside as history_v2.json.bad-<stamp> (and logged) so that nothing in it is lost; a failed
// write leaves history_v2.json as it was.
JsonArray appendHistory(const Json& row, const std::filesystem::path& dataDir, const SaveOptions& options = {});

// The record at `path`; throws std::runtime_error naming the file when it is missing, unreadable,
// not JSON or not an object.
Json loadRecord(const std::filesystem::path& path);

}  // namespace ks
