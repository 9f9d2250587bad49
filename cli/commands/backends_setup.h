// Creating the measurement backends and finding the pack, shared by the commands that need them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/io.h"
#include "core/model/backend.h"
#include "core/model/planner.h"
#include "core/model/run_config.h"
#include "core/model/suite.h"

namespace ks {

inline constexpr const char* kNoPackMessage = "No workload pack found (workloads/manifest.json).";

// Registers the ONNX Runtime and cuBLASLt factories for the data folder.
void registerDesktopBackends(Io& io);
// The backends of the names (an empty list: the registry's defaults); a note on io.err per skipped name.
std::vector<std::shared_ptr<Backend>> createCliBackends(Io& io, const std::optional<std::vector<std::string>>& names);
// The pairs of the configuration's backends.
std::vector<BackendTarget> discoverTargets(Io& io, const RunConfig& config, const Suite& suite);
// The pack, or none after writing why to io.err. A malformed manifest passes on.
std::optional<Suite> suiteOrExit(Io& io);
// Without `shapes`, the suite itself; else without the peak tests whose id is not "peak_<shape>".
Suite filterPeak(const Suite& suite, const std::optional<std::string>& shapes);

}  // namespace ks
