// The reports of kept runs: their list lines, and finding (or rendering afresh) a run's report file.
#pragma once

#include <optional>
#include <string>

#include "core/json/json.h"

namespace ks::app {

// Every history row, newest first.
JsonArray reportRuns(const std::string& dataDir);
// "Nov 04 10:22  ·  Kestrum 12.3 TOPS GPU FP16  ·  quick  ·  score v3.2".
std::string reportLine(const Json& row);
// A report file of the row's run exists, or its record does and can be rendered.
bool hasReport(const Json& row, const std::string& dataDir);
// The latest report file of the row's run; else renders one from its record into reports/; else none.
std::optional<std::string> reportFor(const Json& row, const std::string& dataDir);

}  // namespace ks::app
