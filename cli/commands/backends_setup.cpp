/*
 * Supplies commands with their backends and their workload pack. createCliBackends registers the
 * factories before it asks the registry for backends, and discoverTargets builds on it to pair
 * them with the configuration. suiteOrExit turns a missing pack into a message and an empty
 * result, leaving the exit to its caller.
 */
#include "cli/commands/backends_setup.h"

#include <filesystem>
#include <ostream>
#include <set>

#include "core/components/slim_build.h"
#include "core/config/build_config.h"
#include "core/encoding/ascii_text.h"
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
  // ParsedArgs::list gives an empty list for an option not given, so empty has to mean the
  // defaults, not no backends.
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
  // A slim build writes its pack folder while resolving it: a store that cannot be made is no pack too.
  try {
    if (std::optional<std::string> dir = resolveWorkloadsDir(BuildConfig::current(), io.data()))
      return loadSuiteFor(*dir, BuildConfig::current());
  } catch (const std::filesystem::filesystem_error&) {
  }
  io.err << kNoPackMessage << "\n" << std::flush;
  return std::nullopt;
}

Suite filterPeak(const Suite& suite, const std::optional<std::string>& shapes) {
  if (!shapes) return suite;
  std::set<std::string> keep;
  // "1x3, 2x4" keeps peak_1x3 and peak_2x4. Text with no shape in it drops the peak tests
  // altogether, while an absent value keeps them.
  for (const std::string& piece : split(*shapes, ',')) {
    const std::string part = trim(piece);
    if (!part.empty()) keep.insert("peak_" + part);
  }
  // Copying first carries over the suite's other fields; only the workload list is rebuilt, in its
  // old order.
  Suite out = suite;
  out.workloads.clear();
  for (const auto& w : suite.workloads)
    if (w->kind != "peak" || keep.count(w->id)) out.workloads.push_back(w);
  return out;
}

}  // namespace ks
