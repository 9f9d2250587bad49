// `fetch`: download what this machine needs into the component store, or remove everything downloaded.
#include <ostream>

#include "cli/commands/backends_setup.h"
#include "cli/commands/commands.h"
#include "cli/commands/fetch_missing.h"
#include "cli/commands/slim_run.h"

namespace ks {

namespace {

int busy(Io& io) {
  io.err << "kestrum-cli: " << kFetchBusyText << "\n" << std::flush;
  return 1;
}

int removeDownloads(Io& io) {
  const ComponentStore store = cliStore(io);
  auto lock = StoreLock::tryAcquire(store.lockPath());
  if (!lock) return busy(io);
  const int64_t size = store.diskBytes();
  // Deleted while still held: another process taking a fresh lock file meanwhile would lose its files.
  store.removeAll(*lock);
  io.out << "Removed " << formatBytes(size) << " of downloaded files. Results and settings are unchanged.\n" << std::flush;
  return 0;
}

}  // namespace

int fetchCommand(const ParsedArgs& options, Io& io) {
  if (!isSlimBuild(BuildConfig::current())) {
    io.out << "This build keeps its workloads with the program; there is nothing to download.\n" << std::flush;
    return 0;
  }
  if (options.flag("remove")) return removeDownloads(io);
  const ComponentStore store = cliStore(io);
  // Held from the first look at the store: re-checks, carry-over and pruning change it.
  auto lock = StoreLock::tryAcquire(store.lockPath());
  if (!lock) return busy(io);
  RunConfig config;
  config.roles = {"cpu", "gpu", "npu"};
  const Suite suite = store.loadSlimSuite();
  SlimStatus status = slimStatus(store, config, suite, discoverTargets(io, config, suite), &*lock);
  const auto damaged = store.verifyAndForget(filesForSteps(status.steps), *lock);
  for (const auto& path : damaged) io.out << "Damaged, will download again: " << path.string() << "\n";
  io.out << std::flush;
  if (!damaged.empty()) status = slimStatus(store, config, suite, discoverTargets(io, config, suite), &*lock);
  if (!status.missing.isEmpty()) return fetchMissing(io, store, status.missing, options.flag("yes"), &*lock);
  io.out << "Everything this machine needs is here.\n" << std::flush;
  store.removeOldVersions(*lock);
  return 0;
}

}  // namespace ks
