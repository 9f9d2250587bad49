// The update command's wiring to this program: its build, its folder, the store lock and the
// package download.
#include "cli/commands/update_command.h"

#include "core/components/component_store.h"
#include "core/components/store_lock.h"
#include "engine/native/native_library.h"

namespace ks {

namespace {

std::shared_ptr<void> lockStore(const std::filesystem::path& dataDir) {
  auto lock = StoreLock::tryAcquire(ComponentStore(dataDir, ComponentTable::compiled(), "linux-x64").lockPath());
  if (!lock) return nullptr;
  return std::make_shared<StoreLock>(std::move(*lock));
}

// Stand-in until the component fetcher lands.
void downloadPackage(const std::filesystem::path&, const std::string&, int64_t, const std::filesystem::path&,
                     const UpdateSetup::Progress&) {
  throw PackageDownloadFailure("this build cannot download updates yet.");
}

}  // namespace

UpdateSetup programUpdateSetup() {
  return {BuildConfig::current(), std::filesystem::path(bundleExecutable()).parent_path(), "", "", lockStore,
          downloadPackage};
}

}  // namespace ks
