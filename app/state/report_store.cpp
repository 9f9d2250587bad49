/*
 * Turns history rows into list lines and finds the HTML report that belongs to a row. Row and file
 * are linked only by the file name, which ends in the first eight characters of the run's id. When
 * no such file exists, the report is rendered again from the run's record and saved under a name
 * that the next search will find.
 */
#include "app/state/report_store.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <vector>

#include "app/state/date_text.h"
#include "app/state/stores.h"
#include "core/encoding/ascii_text.h"
#include "core/json/py_text.h"
#include "core/files/atomic_write.h"
#include "core/results/history.h"
#include "core/results/record.h"
#include "report/write_report.h"

namespace ks::app {

namespace fs = std::filesystem;

namespace {

// An id "0123456789ab" gives "_01234567.html". A row without a text id of at least eight
// characters has no suffix, and so no report.
std::optional<std::string> suffixOf(const Json& row) {
  const Json id = row.isObject() ? row.get("id") : Json();
  if (!id.isString() || id.asString().size() < 8) return std::nullopt;
  return "_" + id.asString().substr(0, 8) + ".html";
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Report files of the folder whose path ends with the suffix, sorted as text. A folder that cannot
// be listed counts as holding none.
std::vector<std::string> reportFiles(const std::string& dataDir, const std::string& suffix) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable folder from throwing; an error simply ends
  // the loop.
  for (fs::directory_iterator it(fs::path(dataDir) / "reports", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string p = it->path().string();
    if (endsWith(p, suffix)) out.push_back(p);
  }
  // reportFor takes the last element as the latest file, which relies on the time stamp at the
  // front of the name sorting as text.
  std::sort(out.begin(), out.end());
  return out;
}

bool namesFile(const Json& path) {
  std::error_code ec;
  return path.isString() && fs::is_regular_file(path.asString(), ec);
}

std::string two(int n) { return _two(n); }

}  // namespace

JsonArray reportRuns(const std::string& dataDir) {
  JsonArray rows;
  // A history that cannot be loaded shows as an empty list instead of failing the caller.
  try {
    rows = loadHistory(dataDir);
  } catch (const std::exception&) {
  }
  std::reverse(rows.begin(), rows.end());
  return rows;
}

std::string reportLine(const Json& row) {
  std::vector<std::string> parts;
  const Json created = row.get("created");
  // The time is shown in the machine's local zone. A missing or unparsable date just leaves this
  // part out.
  if (auto t = created.isString() ? parseIsoDateTime(created.asString()) : std::nullopt) {
    const time_t secs = std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count();
    std::tm tm{};
    localtime_r(&secs, &tm);
    // tm_mon counts from 0, while monthAbbrev takes 1 to 12.
    parts.push_back(std::string(monthAbbrev(tm.tm_mon + 1)) + " " + two(tm.tm_mday) + " " + two(tm.tm_hour) + ":" +
                    two(tm.tm_min));
  }
  if (isNum(row.get("score"))) {
    std::string score = "Kestrum " + pyFixed(row.get("score").asDouble(), 1) + " TOPS";
    std::vector<std::string> what;
    for (const char* key : {"score_role", "score_precision"})
      if (row.get(key).isString() && !row.get(key).asString().empty()) what.push_back(upper(row.get(key).asString()));
    if (!what.empty()) score += " " + join(what, " ");
    parts.push_back(score);
  } else {
    parts.push_back("no score");
  }
  if (row.get("quick") == Json(true)) parts.push_back("quick");
  if (row.get("score_version") != Json(kAppScoreVersion)) parts.push_back("score v" + pyStr(row.get("score_version")));
  return join(parts, "  \xC2\xB7  ");
}

// Checks for files only and renders nothing, so a true answer does not promise that reportFor
// succeeds: the record may still fail to load or render.
bool hasReport(const Json& row, const std::string& dataDir) {
  const auto suffix = suffixOf(row);
  if (!suffix) return false;
  if (!reportFiles(dataDir, *suffix).empty()) return true;
  return namesFile(row.get("path"));
}

std::optional<std::string> reportFor(const Json& row, const std::string& dataDir) {
  const auto suffix = suffixOf(row);
  if (!suffix) return std::nullopt;
  std::vector<std::string> files = reportFiles(dataDir, *suffix);
  if (!files.empty()) return files.back();
  if (!namesFile(row.get("path"))) return std::nullopt;
  try {
    const Json created = row.get("created");
    const auto when = created.isString() ? parseIsoDateTime(created.asString()) : std::nullopt;
    const fs::path dir = fs::path(dataDir) / "reports";
    fs::create_directories(dir);
    // The render options hold a pointer to this local, so it must stay alive until renderHtml has
    // returned.
    const JsonArray history = loadHistory(dataDir);
    const Json record = loadRecord(row.get("path").asString());
    // The footer says what sharing did with this run, as a freshly written report does.
    report::RenderOptions options = report::sharingOptions(record, dataDir);
    options.history = &history;
    // The stamp is the run's own creation time, with the current time used only when that cannot
    // be parsed, so a late rendering still sorts by when the run took place.
    const fs::path target = dir / (fileStamp(when.value_or(wallNow())) + *suffix);
    atomicWrite(target, report::renderHtml(record, options));
    return target.string();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace ks::app
