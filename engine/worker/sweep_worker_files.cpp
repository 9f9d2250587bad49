#include "engine/worker/sweep_worker_files.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/worker/exchange_files.h"

namespace ks {

int sweepWorkerFiles(const std::string& dataDir) {
  namespace fs = std::filesystem;
  const fs::path folder = exchangeFolder(dataDir);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return 0;
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::seconds(3600);
  int count = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::error_code statError;
    if (p.extension() != ".npz" || !fs::is_regular_file(fs::symlink_status(p, statError))) continue;
    std::error_code timeError;
    const auto modified = fs::last_write_time(p, timeError);
    if (timeError || modified >= cutoff) continue;
    std::error_code removeError;
    if (fs::remove(p, removeError)) ++count;
  }
  return count;
}

}  // namespace ks
