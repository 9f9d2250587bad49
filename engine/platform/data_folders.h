// The data folder (settings, results, store, exchange files, caches) and the workload pack folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/config/build_config.h"

namespace ks {

// The first writable of: the KESTRUM_DATA knob, the per-user data folder; else a fresh
// "kestrum_*" folder in the temporary folder (only a failure to make that one is raised).
std::string resolveDataDir(const BuildConfig& config);

// <XDG_DATA_HOME or HOME/.local/share>/kestrum, from the given environment; not created.
std::string userDataDir(const BuildConfig::Environment& environment);
// The same from the process environment.
std::string userDataDir();

// Creates the folder (with parents) and writes and deletes a probe file in it; false on any failure.
bool isWritable(const std::string& folder);

// Gives the component store's pack folder for a data folder (writing the built-in manifest when
// needed); what a slim build takes its pack from.
using StorePackSource = std::function<std::string(const std::string& dataDir)>;

// The KESTRUM_WORKLOADS knob as it is; else, in a slim build, the store's pack folder (from
// `storePack` when given, else the built-in component table's); else the first candidate beside the
// executable holding manifest.json; else nothing.
std::optional<std::string> resolveWorkloadsDir(const BuildConfig& config, const std::string& dataDir,
                                               const StorePackSource& storePack = {});
// The same with an explicit executable path (test seam).
std::optional<std::string> resolveWorkloadsDirFor(const BuildConfig& config, const std::string& dataDir,
                                                  const StorePackSource& storePack, const std::string& exePath);

// E/../Resources/workloads, E/workloads, E/../share/kestrum/workloads for an executable in E.
std::vector<std::string> bundledWorkloadCandidates(const std::string& exePath);

}  // namespace ks
