#include "cli/commands/backends_setup.h"

#include <filesystem>
#include <ostream>
#include <set>

#include "core/components/slim_build.h"
#include "core/config/build_config.h"
#include "engine/backends/backend_openers.h"
#include "engine/backends/backend_registry.h"
#include "engine/platform/data_folders.h"

namespace ks {

void registerDesktopBackends(Io& io) {
  const std::string data = io.data();
  registerOrtBackend(data, BuildConfig::current());
  registerCublasltBackend(data, BuildConfig::current());
}

std::vector<std::shared_ptr<Backend>> createCliBackends(Io& io, const std::optional<std::vector<std::string>>& names) {
  registerDesktopBackends(io);
  std::optional<std::vector<std::string>> wanted = names;
  if (wanted && wanted->empty()) wanted.reset();
  CreatedBackends created = createBackends(wanted);
  for (const auto& note : created.notes) io.err << "  note: skipped " << note << "\n";
  io.err << std::flush;
  return created.backends;
}

std::vector<BackendTarget> discoverTargets(Io& io, const RunConfig& config, const Suite&) {
  return discover(config, createCliBackends(io, config.backends)).pairs;
}

std::optional<Suite> suiteOrExit(Io& io) {
  std::optional<std::string> dir = resolveWorkloadsDir(BuildConfig::current(), io.data());
  if (dir) {
    try {
      return loadSuiteFor(*dir, BuildConfig::current());
    } catch (const std::filesystem::filesystem_error&) {
    }
  }
  io.err << kNoPackMessage << "\n" << std::flush;
  return std::nullopt;
}

Suite filterPeak(const Suite& suite, const std::optional<std::string>& shapes) {
  if (!shapes) return suite;
  std::set<std::string> keep;
  size_t start = 0;
  while (start <= shapes->size()) {
    size_t comma = shapes->find(',', start);
    std::string part = shapes->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    part.erase(0, part.find_first_not_of(" \t\r\n"));
    part.erase(part.find_last_not_of(" \t\r\n") + 1);
    if (!part.empty()) keep.insert("peak_" + part);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  Suite out = suite;
  out.workloads.clear();
  for (const auto& w : suite.workloads)
    if (w->kind != "peak" || keep.count(w->id)) out.workloads.push_back(w);
  return out;
}

}  // namespace ks
