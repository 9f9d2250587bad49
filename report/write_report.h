// The report files of a record in the data folder.
#pragma once

#include <filesystem>
#include <optional>

#include "core/json/json.h"
#include "core/results/identifiers.h"
#include "report/page.h"
#include "report/upload_state.h"

namespace ks::report {

// A record id that may name report files: at least 8 letters, digits or "-".
bool isReportId(const Json& id);

// What the data folder says about sharing the record: the sharing setting, and why the share queue
// never takes it (its own rule). The history, upload state and shared name are the caller's to add.
RenderOptions sharingOptions(const Json& record, const std::filesystem::path& dataDir);

// Writes reports/<stamp>_<id8>.html (stamp: local time of writing), after its shared variant
// "<stamp>_<id8>.shared.html" when the record has local-only results, and copies the page to
// latest_report.html (a failure of that copy is ignored). Gives the page's path. Throws
// std::invalid_argument for an id that cannot name a file; file-system and render failures pass on.
std::filesystem::path writeReport(const Json& record, const std::filesystem::path& dataDir,
                                  const std::optional<UploadState>& upload, WallTime now = wallNow());

}  // namespace ks::report
