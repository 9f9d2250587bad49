// A diagnostics run probes the fastest passing variant of each engine and network of the last
// saved benchmark instead of measuring every variant again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/model/run_config.h"

namespace ks {

// The newest saved record, by the history of `dataDir`, that is not itself a diagnostics run.
// History rows whose record file is gone, unreadable or not a JSON object are passed over.
std::optional<Json> lastBenchmarkRecord(const std::filesystem::path& dataDir);

// Per target and network, in the order each group first got a choice: "<target>@<variant_id>" of
// the eligible entry (plain or strict gate, any division) with the highest "ips"; ties keep the
// earlier entry. Peak tests never count.
std::vector<std::string> fastestPassing(const Json* record);

// The diagnostics run: the defaults of every attempt with `probes`, quick, one pass over the
// fastest passing variants (every variant when there are none), no peak tests.
RunConfig diagnosticsConfig(const Json* record, std::optional<std::vector<std::string>> backends,
                            const std::string& probes = "standard");

}  // namespace ks
