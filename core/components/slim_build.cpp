/*
 * Decides from the configuration whether this is a slim build, and remembers for each data folder
 * whether its NVIDIA libraries passed verification. verifiedNvidiaDirFor does the check and fills
 * the memo; nvidiaLoadedAtStart and nvidiaProblems only read it under the same mutex. Libraries
 * that arrive after the first answer do not change it until the process restarts.
 */
#include "core/components/slim_build.h"

#include <map>
#include <mutex>

#include "core/components/bundle_policy.h"
#include "core/components/component_store.h"
#include "core/config/release_endpoints.h"

namespace ks {

namespace {

struct NvidiaMemo {
  std::mutex mutex;
  // Keyed by the text as passed in, so two spellings of one folder are two entries.
  std::map<std::string, std::optional<std::string>> byDataDir;
  std::vector<std::string> problems;
};

NvidiaMemo& memo() {
  static NvidiaMemo m;
  return m;
}

}  // namespace

bool isSlimBuild(const BuildConfig& config) {
  if (config.env() == BuildEnv::prod) return true;
  return config.knobOn("KESTRUM_SLIM") && !config.knob("KESTRUM_WORKLOADS");
}

std::string componentsUrlFor(const BuildConfig& config) {
  return config.knob("KESTRUM_COMPONENTS_URL").value_or(componentsEndpoint());
}

std::optional<std::string> verifiedNvidiaDirFor(const BuildConfig& config, const std::string& dataDir) {
  // The table comes as a function so that it is parsed only when the memo has no answer yet.
  return verifiedNvidiaDirFor(config, dataDir, [] { return ComponentTable::compiled(); });
}

std::optional<std::string> verifiedNvidiaDirFor(const BuildConfig& config, const std::string& dataDir,
                                                const std::function<ComponentTable()>& table) {
  // Returns before the memo is touched, so a build that is not slim records nothing.
  if (!isSlimBuild(config)) return std::nullopt;
  NvidiaMemo& m = memo();
  // Held while hashing: a second thread asking for the same folder waits for the one answer.
  std::lock_guard<std::mutex> g(m.mutex);
  if (auto it = m.byDataDir.find(dataDir); it != m.byDataDir.end()) return it->second;
  // If building the table throws, no answer is stored and the next call tries again.
  auto dir = ComponentStore(dataDir, table(), "linux-x64").verifiedNvidiaDir(m.problems);
  std::optional<std::string> answer = dir ? std::optional<std::string>(dir->string()) : std::nullopt;
  m.byDataDir.emplace(dataDir, answer);
  return answer;
}

bool nvidiaLoadedAtStart(const std::string& dataDir) {
  NvidiaMemo& m = memo();
  std::lock_guard<std::mutex> g(m.mutex);
  auto it = m.byDataDir.find(dataDir);
  return it != m.byDataDir.end() && it->second.has_value();
}

std::vector<std::string> nvidiaProblems() {
  NvidiaMemo& m = memo();
  std::lock_guard<std::mutex> g(m.mutex);
  return m.problems;
}

Suite loadSuiteFor(const std::filesystem::path& dir, const BuildConfig& config) {
  LoadOptions options;
  if (isSlimBuild(config)) options.policy = slimPolicy("linux-x64");
  return loadSuite(dir, options);
}

}  // namespace ks
