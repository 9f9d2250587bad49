// One result record as one self-contained HTML page.
#pragma once

#include <optional>
#include <string>

#include "core/json/json.h"
#include "report/upload_state.h"

namespace ks::report {

struct RenderOptions {
  const JsonArray* history = nullptr;     // history rows, oldest first, for the change line
  bool shareResults = true;               // the user's sharing setting
  std::optional<std::string> sharedName;  // bare file name of the shared variant to link to
  std::optional<UploadState> upload;
  // Why the run is never queued for sharing (the share queue's own rule, asked of the data folder);
  // none when it is queued.
  std::optional<std::string> notQueuedBecause;
};

// The whole page. RenderError (or a JSON type error) when a value the page needs as a number is not
// one; renders share nothing, so any number of them may run at once.
std::string renderHtml(const Json& record, const RenderOptions& options = {});

// "Kestrum 12.3 TOPS", or "Kestrum results" without a headline score.
std::string pageTitle(const Json& record);
// Chip, OS, date and score version joined by " &middot; ", escaped.
std::string metaLine(const Json& record);
// The footer's word on sharing: off, on with this run kept on this computer, or on with this run uploaded.
std::string _sharingNote(const Json& record, const RenderOptions& options);

}  // namespace ks::report
