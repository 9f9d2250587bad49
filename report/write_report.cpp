/*
 * Writes a record's page into the reports folder and a second copy as the latest report. When the
 * record has local-only results, a shared variant is written first, so the page links to a file
 * that is already there.
 */
#include "report/write_report.h"

#include <stdexcept>

#include "core/config/settings.h"
#include "core/json/py_text.h"
#include "core/files/atomic_write.h"
#include "core/results/history.h"
#include "core/sharing/local_only.h"
#include "core/sharing/submission.h"

namespace ks::report {

namespace fs = std::filesystem;

// The id's start becomes part of a file name, so only ASCII letters, digits and "-" pass: no slash
// or dot can lead out of the folder.
bool isReportId(const Json& id) {
  if (!id.isString() || id.asString().size() < 8) return false;
  for (char c : id.asString()) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

RenderOptions sharingOptions(const Json& record, const fs::path& dataDir) {
  RenderOptions options;
  const std::optional<Json> share = getSetting("share_results", dataDir);
  // Only a stored true counts as sharing; a missing setting or another value means off.
  options.shareResults = share && *share == Json(true);
  options.notQueuedBecause = notQueuedBecause(record, dataDir);
  return options;
}

fs::path writeReport(const Json& record, const fs::path& dataDir, const std::optional<UploadState>& upload,
                     WallTime now) {
  const Json& id = record.isObject() ? record.get("id") : Json();
  if (!isReportId(id)) {
    throw std::invalid_argument("the record id " + pyRepr(id) +
                                " cannot name a report file (8 or more letters, digits or \"-\")");
  }
  const JsonArray history = loadHistory(dataDir);
  const fs::path folder = dataDir / "reports";
  fs::create_directories(folder);
  const std::string base = fileStamp(now) + "_" + id.asString().substr(0, 8);
  const fs::path page = folder / (base + ".html");
  RenderOptions options = sharingOptions(record, dataDir);
  // The options keep just a pointer, so `history` must live until both renders are done.
  options.history = &history;
  options.upload = upload;
  // The shared variant is rendered before sharedName is set, so it carries no link to itself.
  if (hasLocalOnly(record)) {
    const std::string sharedName = base + ".shared.html";
    atomicWrite(folder / sharedName, renderHtml(sharedView(record), options));
    options.sharedName = sharedName;
  }
  const std::string html = renderHtml(record, options);
  atomicWrite(page, html);
  try {
    atomicWrite(dataDir / "latest_report.html", html);
  } catch (const std::exception&) {
    // The page itself is written; a stale latest copy is not worth failing for.
  }
  return page;
}

}  // namespace ks::report
