// What a slim build (one that downloads its pack) asks of the process: whether it is one, where the
// components come from, the verified NVIDIA folder handed to the backends, and its suite.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/components/component_table.h"
#include "core/config/build_config.h"
#include "core/model/suite.h"

namespace ks {

// Every prod build; a dev build with KESTRUM_SLIM "1" and no KESTRUM_WORKLOADS.
bool isSlimBuild(const BuildConfig& config);

// KESTRUM_COMPONENTS_URL (dev builds), else the build's component endpoint.
std::string componentsUrlFor(const BuildConfig& config);

// The verified NVIDIA folder of the data folder's store, or none (always none unless slim). Decided once
// per data folder for the life of the process, a "none" included; the backend openers call it.
std::optional<std::string> verifiedNvidiaDirFor(const BuildConfig& config, const std::string& dataDir);
// The same with the table given (test seam); the memo is shared with the call above.
std::optional<std::string> verifiedNvidiaDirFor(const BuildConfig& config, const std::string& dataDir,
                                                const std::function<ComponentTable()>& table);

// A verified NVIDIA folder was handed out for this data folder earlier in this process.
bool nvidiaLoadedAtStart(const std::string& dataDir);

// Every pin failure found so far in this process, oldest first.
std::vector<std::string> nvidiaProblems();

// The suite of the folder: with the bundle policy of "linux-x64" on a slim build, else unfiltered.
Suite loadSuiteFor(const std::filesystem::path& dir, const BuildConfig& config);

}  // namespace ks
