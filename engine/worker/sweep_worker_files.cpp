/*
 * Deletes leftovers by age in two passes that share sweepOld: it lists one folder, filters each
 * entry by type and name, then by modification time, and counts the successful removals. Failures
 * of its file system calls land in error codes, so one bad entry is skipped and the sweep goes on.
 */
#include "engine/worker/sweep_worker_files.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/worker/exchange_files.h"

namespace ks {

namespace {

namespace fs = std::filesystem;

// Each entry directly in folder for which `stale` holds and that was last modified more than an hour
// ago, given to `remove`; how many it removed. A missing folder has none.
template <class Stale, class Remove>
int sweepOld(const fs::path& folder, Stale stale, Remove remove) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return 0;
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::seconds(3600);
  int count = 0;
  // A failed listing or increment ends the loop, and the count so far is still returned.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::error_code statError;
    // symlink_status does not follow links, so a link is neither a regular file nor a directory
    // here and both filters refuse it.
    if (!stale(p, fs::symlink_status(p, statError))) continue;
    std::error_code timeError;
    const auto modified = fs::last_write_time(p, timeError);
    if (timeError || modified >= cutoff) continue;
    if (remove(p)) ++count;
  }
  return count;
}

bool isProfileFolderName(const std::string& name) {
  static const std::string kPrefix = "kestrum_prof_";
  // The size test demands at least one digit, because all_of is true for an empty range:
  // "kestrum_prof_12" passes, "kestrum_prof_" does not.
  return name.size() > kPrefix.size() && name.compare(0, kPrefix.size(), kPrefix) == 0 &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kPrefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

int sweepWorkerFiles(const std::string& dataDir) {
  return sweepOld(
      exchangeFolder(dataDir),
      [](const fs::path& p, const fs::file_status& st) { return p.extension() == ".npz" && fs::is_regular_file(st); },
      [](const fs::path& p) {
        std::error_code ec;
        return fs::remove(p, ec);
      });
}

int sweepProfileFolders(const std::string& dataDir) {
  return sweepOld(
      fs::path(dataDir) / "placement",
      [](const fs::path& p, const fs::file_status& st) {
        return fs::is_directory(st) && isProfileFolderName(p.filename().string());
      },
      [](const fs::path& p) {
        std::error_code ec;
        fs::remove_all(p, ec);
        return !ec;
      });
}

}  // namespace ks
