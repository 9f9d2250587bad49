// `fetch`: download what this machine needs into the component store, or remove everything downloaded.
#include <ostream>

#include "cli/commands/backends_setup.h"
#include "cli/commands/commands.h"
#include "cli/commands/fetch_missing.h"
#include "cli/commands/slim_run.h"

namespace ks {

namespace {

int removeDownloads(Io& io) {
  const ComponentStore store = cliStore(io);
  std::optional<StoreLock> lock;
  if (const int code = lockStoreOrSay(io, store, lock)) return code;
  const int64_t size = store.diskBytes();
  // Deleted while still held: another process taking a fresh lock file meanwhile would lose its files.
  store.removeAll(*lock);
  io.out << "Removed " << formatBytes(size) << " of downloaded files. Results and settings are unchanged.\n" << std::flush;
  return 0;
}

int everythingHere(Io& io, const ComponentStore& store, const StoreLock& lock) {
  io.out << "Everything this machine needs is here.\n" << std::flush;
  store.removeOldVersions(lock);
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
  // Held while the store is looked at: re-checks, carry-over and pruning change it.
  std::optional<StoreLock> lock;
  if (const int code = lockStoreOrSay(io, store, lock)) return code;
  RunConfig config;
  config.roles = {"cpu", "gpu", "npu"};
  const Suite suite = store.loadSlimSuite();
  std::vector<BackendTarget> pairs = discoverTargets(io, config, suite);
  SlimStatus status = slimStatus(store, config, suite, pairs, &*lock);
  const auto damaged = store.verifyAndForget(filesForSteps(status.steps), *lock);
  for (const auto& path : damaged) io.out << "Damaged, will download again: " << path.string() << "\n";
  io.out << std::flush;
  if (!damaged.empty()) {
    pairs = discoverTargets(io, config, suite);
    status = slimStatus(store, config, suite, pairs, &*lock);
  }
  if (status.missing.isEmpty()) return everythingHere(io, store, *lock);
  const bool yes = options.flag("yes");
  // Nothing else may wait on the lock while the question stands.
  if (!yes) lock.reset();
  if (const int code = askToFetch(io, status.missing, yes); code >= 0) return code;
  if (!lock) {
    if (const int code = lockStoreOrSay(io, store, lock)) return code;
    // Another program may have changed the store while the question stood.
    status = slimStatus(store, config, suite, pairs, &*lock);
    if (status.missing.isEmpty()) return everythingHere(io, store, *lock);
  }
  return downloadMissing(io, store, status.missing, &*lock);
}

}  // namespace ks
