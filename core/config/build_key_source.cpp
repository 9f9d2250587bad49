/*
 * Keeps one process-wide function that yields the build key, guarded by a mutex.
 */
#include "core/config/build_key_source.h"

#include <mutex>

namespace ks {
namespace {
// Function-local statics are built on first use, so code that runs during static initialisation
// can call in here.
std::mutex& mu() {
  static std::mutex m;
  return m;
}
BuildKeySource& source() {
  static BuildKeySource s;
  return s;
}
}  // namespace

void setBuildKeySource(BuildKeySource s) {
  std::lock_guard<std::mutex> lock(mu());
  source() = std::move(s);
}

std::optional<BuildKey> fetchBuildKey() {
  BuildKeySource s;
  {
    std::lock_guard<std::mutex> lock(mu());
    // Copied under the lock but called outside it, so a slow source blocks nobody and one that
    // calls setBuildKeySource does not deadlock.
    s = source();
  }
  if (!s) return std::nullopt;
  return s();
}

}  // namespace ks
