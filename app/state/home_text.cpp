// The home model's free functions: chart rows and units of a plan, telemetry lines, dates, target
// names, and the previous run read from the history and its record files.
#include <filesystem>
#include <mutex>
#include <set>

#include "app/state/date_text.h"
#include "app/state/home_model.h"
#include "app/state/stores.h"
#include "core/encoding/ascii_text.h"
#include "core/json/py_text.h"
#include "core/model/record_fields.h"
#include "core/results/record.h"
#include "core/scoring/entry_fields.h"

namespace ks::app {

namespace fs = std::filesystem;

// Puts the peak row first wherever its step stands in the plan, then gives each workload one row
// in the order of its first step. Steps that are not objects or carry no text workload add no row.
std::vector<Row> rowsFromSteps(const JsonArray& steps) {
  std::vector<Row> rows;
  std::set<std::string> seen;
  for (const Json& s : steps)
    if (s.isObject() && s.get("kind") == Json("peak")) {
      rows.emplace_back("peak", "Peak (matrix)");
      seen.insert("peak");
      break;
    }
  for (const Json& s : steps) {
    const Json workload = workloadOf(s);
    if (!s.isObject() || s.get("kind") == Json("peak") || !workload.isString()) continue;
    const std::string id = workload.asString();
    // The seen set already holds "peak" when a peak row was added, so a workload with that same id
    // cannot create a second row under it.
    if (!seen.insert(id).second) continue;
    rows.emplace_back(id, s.get("workload_name").isString() ? s.get("workload_name").asString() : id);
  }
  return rows;
}

// An empty plan, or one whose steps name no unit, falls back to the default units, so the chart
// still has columns to draw.
std::vector<Unit> unitsFromSteps(const JsonArray& steps) {
  std::vector<Unit> units = unitsOf(steps, true);
  return units.empty() ? defaultUnits() : units;
}

// Builds the same line at several lengths, longest first, by dropping segments from the end. With
// head H and segments A, B the result is "H  A · B", then "H  A"; the bare head is returned only
// when there are no segments.
std::vector<std::string> segmentCandidates(const std::string& head, const std::vector<std::string>& segments) {
  if (segments.empty()) return {head};
  std::vector<std::string> out;
  for (size_t n = segments.size(); n >= 1; --n)
    out.push_back(head + "  " + join(std::vector<std::string>(segments.begin(), segments.begin() + n), "  \xC2\xB7  "));
  return out;
}

// Keeps the first ten characters only, so "2025-11-04T10:22:00" becomes "Nov 04". The parse check
// must come before std::stoi, which throws on text that is not a number.
std::string shortDate(const Json& value) {
  const std::string text = pyStr(value);
  if (text.size() < 10) return "";
  const std::string day = text.substr(0, 10);
  if (!parseIsoDateTime(day)) return "";
  return std::string(monthAbbrev(std::stoi(day.substr(5, 2)))) + " " + day.substr(8, 2);
}

// Returns the full head and a shorter form of it. Text from " (" on is cut, unless that would
// leave nothing.
std::pair<std::string, std::string> shortTargetName(const std::string& name) {
  std::string head = trim(name.substr(0, name.find(" (")));
  if (head.empty()) head = name;
  for (const std::string prefix : {"Apple ", "Qualcomm ", "Intel ", "AMD ", "NVIDIA "})
    if (head.rfind(prefix, 0) == 0 && prefix.size() + 3 < head.size()) return {head, shortModel(head.substr(prefix.size()))};
  return {head, head};
}

// Keeps up to four parsed records, valid while path and modification time both match. Returns
// nothing only if the file is absent or its time cannot be read; a record that fails to load
// becomes an empty object, which is cached too and not retried until the file changes.
std::optional<Json> _cachedRecord(const std::string& path) {
  static std::mutex mutex;
  static std::vector<std::pair<std::string, std::pair<fs::file_time_type, Json>>> cache;
  std::error_code ec;
  if (!fs::exists(path, ec) || ec) return std::nullopt;
  const fs::file_time_type mtime = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  std::lock_guard lock(mutex);
  for (const auto& [p, entry] : cache)
    if (p == path && entry.first == mtime) return entry.second;
  Json record = Json::object();
  try {
    record = loadRecord(path);
  } catch (const std::exception&) {
  }
  // A changed file replaces its entry in place, so a path occupies one slot at most and the
  // eviction below drops the path that was added first.
  for (auto& [p, entry] : cache)
    if (p == path) {
      entry = {mtime, record};
      return record;
    }
  if (cache.size() >= 4) cache.erase(cache.begin());
  cache.emplace_back(path, std::make_pair(mtime, record));
  return record;
}

// Searches from the last history row backwards for a run whose record file still exists. The first
// one not marked quick wins; the last quick run serves only if no full run is found.
Ghost ghostFromHistory(const JsonArray& rows) {
  const Json* chosen = nullptr;
  const Json* fallback = nullptr;
  std::optional<Json> record, fallbackRecord;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (!it->isObject() || !it->get("path").isString()) continue;
    std::optional<Json> r = _cachedRecord(it->get("path").asString());
    if (!r) continue;
    if (it->get("quick") != Json(true)) {
      chosen = &*it;
      record = std::move(r);
      break;
    }
    if (!fallback) {
      fallback = &*it;
      fallbackRecord = std::move(r);
    }
  }
  if (!chosen) {
    chosen = fallback;
    record = std::move(fallbackRecord);
  }
  if (!chosen) return {};
  Ghost g;
  const Json entries = record->get("entries");
  const UnitMap units = entries.isArray() ? unitByTarget(*record, true) : UnitMap{};
  for (const Json& e : entries.isArray() ? entries.asArray() : JsonArray{}) {
    if (!e.isObject()) continue;
    const Json tops = topsOf(scoring::statsOf(e));
    const Json target = targetOf(e), role = roleOf(e);
    std::optional<std::string> unit;
    // The record's own device table decides the unit; the role stands in only when the target is
    // not found there and the role is cpu, gpu or npu.
    if (const Unit* u = target.isString() ? findUnit(units, target.asString()) : nullptr) unit = u->id;
    else if (role.isString() && std::set<std::string>{"cpu", "gpu", "npu"}.count(role.asString()))
      unit = role.asString();
    const Json workload = e.get("kind") == Json("peak") ? Json("peak") : workloadOf(e);
    if (!isNum(tops) || tops.asDouble() <= 0 || !unit || !workload.isString()) continue;
    const Cell cell{workload.asString(), *unit};
    const double* have = g.values.find(cell);
    // Several entries can land in one cell, and the highest stays: 10.5 followed by 8.0 leaves
    // 10.5.
    g.values.set(cell, std::max(have ? *have : 0.0, tops.asDouble()));
  }
  // Without a usable cell the whole ghost is dropped, including the score and date the history row
  // could have given.
  if (g.values.empty()) return {};
  if (isNum(chosen->get("score"))) g.score = chosen->get("score").asDouble();
  g.date = shortDate(chosen->get("created"));
  g.quick = chosen->get("quick") == Json(true);
  return g;
}

std::string Ghost::caption() const {
  std::string out = quick ? "prev quick run" : "prev run";
  if (score) out += "  \xC2\xB7  Kestrum " + pyFixed(*score, 1) + " TOPS";
  if (!date.empty()) out += "  \xC2\xB7  " + date;
  return out;
}

std::string lastRunText(const Ghost& ghost) {
  if (ghost.isEmpty() || !ghost.score) return "no runs yet";
  std::string out = "Kestrum " + pyFixed(*ghost.score, 1) + " TOPS";
  if (ghost.quick) out += "  \xC2\xB7  quick run";
  if (!ghost.date.empty()) out += "  \xC2\xB7  " + ghost.date;
  return out;
}

}  // namespace ks::app
