/*
 * Decides whether a run of a slim build may start, by planning its configuration against the
 * component store under the store lock. If parts are missing, it reports them in JSON mode, or
 * else asks the user and downloads them. The lock is given up during the question, so it is taken
 * and the plan made a second time afterwards.
 */
#include "cli/commands/slim_run.h"

#include <ostream>

#include "cli/commands/fetch_missing.h"
#include "cli/console/event_json.h"

namespace ks {

ComponentStore cliStore(Io& io) { return ComponentStore(io.data(), ComponentTable::compiled(), "linux-x64"); }

SlimStatus slimStatusOf(const RunConfig& config, const Suite& suite, const std::vector<std::shared_ptr<Backend>>& backends,
                        Io& io, const StoreLock* held) {
  return slimStatus(cliStore(io), config, suite, discover(config, backends).pairs, held);
}

int slimRunGate(const RunConfig& config, const Suite& suite, const std::vector<std::shared_ptr<Backend>>& backends,
                Io& io, bool jsonProgress, std::optional<StoreLock>& lock) {
  const ComponentStore store = cliStore(io);
  // Taken before the store is looked at: carrying files over from an older pack changes it.
  if (const int code = lockStoreOrSay(io, store, lock)) return code;
  const SlimStatus status = slimStatusOf(config, suite, backends, io, &*lock);
  if (!status.missing.isEmpty()) {
    if (jsonProgress) {
      const Json event = Json::object({{"event", "needs_download"},
                                       {"download_bytes", status.missing.downloadBytes()},
                                       {"message", "run \"kestrum-cli fetch --yes\" first"}});
      io.out << eventJson(event) << "\n" << std::flush;
      return 2;
    }
    // Nothing else may wait on the lock while the question stands; the store is looked at again after.
    lock.reset();
    // A negative answer code means go on; 0 or above ends the run with that code.
    if (const int code = askToFetch(io, status.missing, false); code >= 0) return code;
    if (const int code = lockStoreOrSay(io, store, lock)) return code;
    // Another process may have filled the store while the lock was free, so just what is still
    // missing now is downloaded.
    const SlimStatus now = slimStatusOf(config, suite, backends, io, &*lock);
    if (!now.missing.isEmpty()) {
      if (const int code = downloadMissing(io, store, now.missing, &*lock); code != 0) return code;
    }
    // Looks at the first plan on purpose of the result: even if another process fetched the
    // libraries during the question, this run ends and has to be started again.
    if (status.missing.nvidiaMissing) {
      io.out << "The CUDA libraries are ready. Run the command again to use them.\n" << std::flush;
      return 0;
    }
    return -1;
  }
  // Nothing is missing here, yet the run cannot go on in this process; unlike after a download,
  // this ends with 1.
  if (status.cudaJustArrived) {
    io.err << "kestrum-cli: the CUDA libraries have just arrived. Run the command again.\n" << std::flush;
    return 1;
  }
  return -1;
}

}  // namespace ks
