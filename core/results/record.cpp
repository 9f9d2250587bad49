/*
 * Builds the result record of a run, writes it to its own file, and keeps a bounded history with
 * one summary row per saved record. Saving goes in a fixed order: the id is checked, the record
 * file is written, and then its row is derived and appended under a lock. The record file
 * therefore exists before the history is touched, and a file-system failure in the history does
 * not undo it. Data is cleaned at the moment of writing, so the caller's record keeps its private
 * keys and non-finite numbers.
 */
#include "core/results/record.h"

#include <iostream>
#include <stdexcept>
#include <system_error>

#include "core/files/atomic_write.h"
#include "core/files/file_lock.h"
#include "core/files/whole_file.h"
#include "core/json/py_json.h"
#include "core/json/py_text.h"
#include "core/model/record_fields.h"
#include "core/model/target.h"
#include "core/results/history.h"
#include "core/results/json_safe.h"
#include "core/stats/py_round.h"

namespace ks {
namespace fs = std::filesystem;

namespace {

// A part of a record that may be absent or null; any other kind than an object is a fault.
Json partOf(const Json& parent, std::string_view key) {
  // A parent that is itself no object reads as empty and raises nothing, so a targets block that
  // is a plain number yields an empty peak. The result is a copy, since the empty object has no
  // owner to refer to.
  const Json* v = parent.isObject() ? parent.find(key) : nullptr;
  if (v == nullptr || v->isNull()) return Json::object();
  if (!v->isObject())
    throw JsonTypeError("history row: \"" + std::string(key) + "\" must be an object, not " + v->typeName());
  return *v;
}

// The callback receives the bare line; the program prefix is added for standard error alone.
void tell(const SaveOptions& options, const std::string& line) {
  if (options.log) {
    options.log(line);
  } else {
    std::cerr << "kestrum: " << line << '\n';
  }
}

// Keeps the old history as <file>.bad-<stamp>. A copy of what was read, not the file moved: the
// new history then replaces the old one in a single rename, and a write that fails (a full disk)
// leaves the old file in place. A file that could not be read has nothing to copy; it is moved.
fs::path keepAside(const fs::path& file, const HistoryFile& old, WallTime now) {
  const fs::path aside = asideName(file, now);
  if (old.bytes) {
    atomicWrite(aside, *old.bytes);
  } else {
    fs::rename(file, aside);
  }
  return aside;
}

}  // namespace

Json recordTarget(const Target& t) {
  return Json::object({{"id", t.id()},
                       {"backend", t.backend},
                       {"role", t.role},
                       {"name", t.name},
                       {"vendor", t.vendor},
                       {"device", t.device.toJson()}});
}

Json buildRecord(const RecordParts& p) {
  // WallTime counts microseconds: a difference of 1234567 is 1.234567 s and is stored as 1.23.
  const auto micros = (p.end - p.start).count();
  return Json::object({{"schema", kResultSchema},
                       {"id", uuid4()},
                       {"app_version", kAppVersion},
                       {"score_version", kScoreVersion},
                       {"machine_id", p.machineId},
                       {"suite", Json::object({{"id", p.suiteName}, {"version", p.suiteVersion}})},
                       {"created", localTimestamp(p.end)},
                       {"duration_s", pyRound(static_cast<double>(micros) / 1e6, 2)},
                       {"stopped", p.stopped},
                       {"system", p.system},
                       {"runtimes", p.runtimes},
                       {"config", p.config},
                       {"targets", Json(p.targets)},
                       {"entries", Json(p.entries)},
                       {"scores", p.scores}});
}

std::string toJson(const Json& record) { return pyJsonDumps(clean(record), 1); }

Json summarize(const Json& record, const fs::path& path) {
  const Json scores = partOf(record, "scores");
  const Json headline = partOf(scores, "kestrum");
  const Json peak = partOf(scores, "peak");
  const Json delivered = partOf(scores, "delivered");
  const Json system = partOf(record, "system");
  const Json config = partOf(record, "config");

  Json row = Json::object({{"id", record.get("id")},
                           {"comparable", truthy(record.get("comparable"))},
                           {"pack_verified", record.get("pack_verified")},
                           {"stable", headline.get("stable")},
                           {"created", record.get("created")},
                           {"score_version", record.get("score_version")},
                           {"chip", system.get("cpu")},
                           {"quick", config.contains("quick") ? config.at("quick") : Json(false)},
                           {"score", topsOf(headline)},
                           {"score_role", roleOf(headline)},
                           {"score_target", targetOf(headline)}});
  // This key is left out when there is no tier, so readers of a row must allow for its absence;
  // the other keys are set in every row.
  if (Json tier = headline.get("tier"); !tier.isNull()) row.set("score_tier", tier);
  row.set("score_precision", precisionOf(headline));
  for (const char* role : {"npu", "gpu", "cpu"}) row.set(std::string(role) + "_peak", topsOf(partOf(peak, role)));
  // These unsuffixed keys are the ones readHistoryFile tests. A row with text in one of them would
  // be left out at the next read.
  for (const char* role : {"npu", "gpu", "cpu"}) row.set(role, topsOf(partOf(delivered, role)));
  JsonObject targets;
  const Json blocks = partOf(scores, "targets");
  // A null block still gets its key here, because partOf reads it as empty.
  for (const auto& [id, block] : blocks.asObject()) targets.set(id, topsOf(partOf(block, "peak")));
  row.set("targets", Json(std::move(targets)));
  row.set("path", path.string());
  return row;
}

JsonArray appendHistory(const Json& row, const fs::path& dataDir, const SaveOptions& options) {
  const fs::path file = dataDir / kHistoryFileName;
  // Read, change and write under one lock: two runs saving at once would otherwise both write
  // what they read, and one row would be lost.
  fs::create_directories(dataDir);
  // The lock has its own file because atomicWrite replaces the history file: a lock on the old one
  // would not hold back a run that opens the new one. It is held until the function returns.
  const FileLock lock(fs::path(file) += ".lock");
  HistoryFile old = readHistoryFile(dataDir);
  // A missing file meets neither condition and simply starts an empty history. The copy must come
  // before the write below, which stores usable rows only.
  if (old.state == HistoryFile::State::Damaged || old.leftOut > 0) {
    const fs::path aside = keepAside(file, old, options.now.value_or(wallNow()));
    tell(options, file.string() + (old.state == HistoryFile::State::Damaged
                                       ? " " + old.fault
                                       : " had " + std::to_string(old.leftOut) + " unusable rows") +
                      "; kept as " + aside.filename().string());
  }
  JsonArray rows = std::move(old.rows);
  // The new row alone needs cleaning; the old ones are written back as they were read.
  rows.push_back(clean(row));
  // The oldest rows stand at the front and go first: 200 loaded rows plus the new one make 201, so
  // one is erased. The size test also keeps the end of the range from falling before begin().
  if (rows.size() > kHistoryLimit) rows.erase(rows.begin(), rows.end() - kHistoryLimit);
  Json list(std::move(rows));
  atomicWrite(file, pyJsonDumps(list, 1));
  // The text is already on disk, so the rows can be moved out to the caller instead of copied.
  return std::move(list.asArray());
}

SavedRecord saveRecord(const Json& record, const fs::path& dataDir, bool addHistory, const SaveOptions& options) {
  const Json id = record.get("id");
  // This check must come before any path is made, since the first eight characters of the id
  // become part of the file name.
  if (!id.isString() || !isRecordId(id.asString()))
    throw std::invalid_argument("cannot save the result record: its \"id\" " + pyRepr(id) + " is not a record id");
  const WallTime now = options.now.value_or(wallNow());
  const fs::path results = dataDir / "results";
  fs::create_directories(results);
  SavedRecord saved;
  // A name looks like 20250102-030405_1a2b3c4d.json, so names sort by local time of saving.
  saved.path = results / (fileStamp(now) + "_" + id.asString().substr(0, 8) + ".json");
  atomicWrite(saved.path, toJson(record));
  if (!addHistory) return saved;
  // Built outside the try block: a part of the wrong kind is an error in the record, not a
  // file-system failure, and passes to the caller with the record file already written.
  Json row = summarize(record, saved.path);
  SaveOptions historyOptions = options;
  // The moment chosen above is handed on, so that a history set aside during this save bears the
  // same stamp as the record file.
  historyOptions.now = now;
  try {
    // The returned rows are not needed here. A failure is reported through the flag and the log,
    // because the record itself has been saved.
    appendHistory(row, dataDir, historyOptions);
  } catch (const std::system_error& e) {  // file-system failures; filesystem_error is one
    saved.historyFailed = true;
    saved.historyError = e.what();
    tell(options, "history not updated for " + saved.path.filename().string() + ": " + e.what());
  }
  return saved;
}

Json loadRecord(const fs::path& path) {
  const std::optional<std::string> text = readWholeFile(path).bytes;
  if (!text) throw std::runtime_error("cannot read result record " + path.string());
  Json doc;
  try {
    doc = Json::parse(*text);
  } catch (const JsonParseError& e) {
    // The parser's message does not know the file, so the error is rethrown with the path in it.
    throw std::runtime_error("result record " + path.string() + " is not JSON: " + e.what());
  }
  if (!doc.isObject()) throw std::runtime_error("result record " + path.string() + " is not an object but a " + doc.typeName());
  return doc;
}

}  // namespace ks
