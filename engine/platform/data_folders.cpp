/*
 * Chooses the data and workload folders by trying candidates in order. resolveDataDir tests a
 * candidate by writing to it, so asking can create folders on disk. Its result is needed before
 * the workload folder is resolved, since a slim build takes its pack from the data folder; other
 * builds look beside the executable. A knob comes first in both searches, but only the data
 * folder's is tested.
 */
#include "engine/platform/data_folders.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "core/components/component_store.h"
#include "core/components/slim_build.h"
#include "engine/native/native_library.h"

extern char** environ;

namespace ks {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> envValue(const BuildConfig::Environment& env, const char* name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

BuildConfig::Environment processEnvironment() {
  BuildConfig::Environment env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    // Splits at the first equals sign, so A=b=c gives the name A and the value b=c; an entry
    // without one is skipped.
    size_t eq = entry.find('=');
    if (eq != std::string::npos) env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

std::string freshTempDataDir() {
  std::string tmpl = (fs::temp_directory_path() / "kestrum_XXXXXX").string();
  // Replaces the six X characters in place and creates the folder for its owner alone, so tmpl
  // then holds the real name.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw fs::filesystem_error("cannot create a temporary data folder", tmpl,
                               std::error_code(errno, std::generic_category()));
  }
  return tmpl;
}

}  // namespace

std::string userDataDir(const BuildConfig::Environment& env) {
  fs::path base;
  auto xdg = envValue(env, "XDG_DATA_HOME");
  // An empty XDG_DATA_HOME counts as unset.
  if (xdg && !xdg->empty()) {
    base = *xdg;
  } else {
    // HOME comes first, then USERPROFILE, then the working directory. With HOME=/home/u the result
    // is /home/u/.local/share/kestrum.
    std::string home = envValue(env, "HOME").value_or(envValue(env, "USERPROFILE").value_or("."));
    base = fs::path(home) / ".local" / "share";
  }
  return (base / "kestrum").string();
}

std::string userDataDir() { return userDataDir(processEnvironment()); }

bool isWritable(const std::string& folder) {
  try {
    fs::create_directories(folder);
    // The process id keeps two processes that probe the same folder at once from removing each
    // other's file.
    const fs::path probe = fs::path(folder) / (".kestrum_write_test_" + std::to_string(::getpid()));
    {
      // The inner scope closes the probe before it is removed.
      std::ofstream f(probe, std::ios::binary | std::ios::trunc);
      if (!f) return false;
      f.flush();
      if (!f) return false;
    }
    // A probe that cannot be deleted is left behind and the folder does not count.
    return fs::remove(probe);
  } catch (const std::exception&) {
    return false;
  }
}

std::string resolveDataDir(const BuildConfig& config) {
  std::vector<std::string> candidates;
  if (auto knob = config.knob("KESTRUM_DATA")) candidates.push_back(*knob);
  candidates.push_back(userDataDir(config.environment()));
  for (const auto& c : candidates) {
    // An unusable KESTRUM_DATA folder is no error; the search goes on to the per-user folder.
    if (isWritable(c)) return c;
  }
  // Each call that gets this far makes another folder, so the answer has to be kept, not asked for
  // again.
  return freshTempDataDir();
}

std::vector<std::string> bundledWorkloadCandidates(const std::string& exePath) {
  const fs::path e = fs::path(exePath).parent_path();
  // For /opt/k/bin/run these are /opt/k/Resources/workloads, /opt/k/bin/workloads and
  // /opt/k/share/kestrum/workloads. lexically_normal folds the ".." as text, without following
  // links.
  return {(e / ".." / "Resources" / "workloads").lexically_normal().string(), (e / "workloads").string(),
          (e / ".." / "share" / "kestrum" / "workloads").lexically_normal().string()};
}

std::optional<std::string> resolveWorkloadsDirFor(const BuildConfig& config, const std::string& dataDir,
                                                  const StorePackSource& storePack, const std::string& exePath) {
  if (auto knob = config.knob("KESTRUM_WORKLOADS")) return *knob;
  // A slim build ends in this branch and does not fall back to the folders beside the executable.
  if (isSlimBuild(config)) {
    if (storePack) return storePack(dataDir);
    return ComponentStore(dataDir, ComponentTable::compiled(), "linux-x64").ensurePack().string();
  }
  for (const auto& c : bundledWorkloadCandidates(exePath)) {
    std::error_code ec;
    // With the error code, a candidate that cannot be examined counts as a miss instead of
    // throwing.
    if (fs::is_regular_file(fs::path(c) / "manifest.json", ec)) return c;
  }
  return std::nullopt;
}

std::optional<std::string> resolveWorkloadsDir(const BuildConfig& config, const std::string& dataDir,
                                               const StorePackSource& storePack) {
  return resolveWorkloadsDirFor(config, dataDir, storePack, bundleExecutable());
}

}  // namespace ks
