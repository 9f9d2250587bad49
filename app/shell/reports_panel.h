// The Reports panel: the recorded runs, newest first, each a link to its HTML report.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/ui/panels.h"
#include "core/json/json.h"

namespace ks::app {

using RunOpener = std::function<void(const Json& row)>;

// One listed run: its history row, its line and whether a report can be opened.
struct ReportRow {
  Json row;
  std::string line;
  bool available = false;
};

// The rows of the data folder as the panel lists them.
std::vector<ReportRow> reportRows(const std::string& dataDir);

// Reads the history and the report files once, now; the panel does not follow later runs. A tap on a
// run hands its row to openRun and leaves the panel open. Dismissible.
void openReportsPanel(ksui::Engine& engine, Motion* motion, RunOpener openRun);

}  // namespace ks::app
