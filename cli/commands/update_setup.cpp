// The update command's wiring to this program: its build, its folder, the store lock and the
// package download.
#include "cli/commands/update_command.h"

#include "core/components/component_fetcher.h"
#include "core/components/component_store.h"
#include "core/components/slim_build.h"
#include "core/components/store_lock.h"
#include "engine/native/native_library.h"

namespace ks {

namespace {

std::shared_ptr<void> lockStore(const std::filesystem::path& dataDir) {
  auto lock = StoreLock::acquire(ComponentStore(dataDir, ComponentTable::compiled(), "linux-x64").lockPath());
  if (!lock) return nullptr;
  return std::make_shared<StoreLock>(std::move(*lock));
}

// The package is checked by its signature afterwards, so any file of the right length will do here.
void downloadPackage(const std::filesystem::path& dataDir, const std::string& url, int64_t length,
                     const std::filesystem::path& destination, const UpdateSetup::Progress& progress) {
  const ComponentStore store(dataDir, ComponentTable::compiled(), "linux-x64");
  ComponentFetcher fetcher(store, componentsUrlFor(BuildConfig::current()));
  try {
    fetcher.fetchFile(url, length, destination, [](const std::filesystem::path&) { return true; }, progress);
  } catch (const FetchFailure& e) {
    throw PackageDownloadFailure(e.what());
  }
}

}  // namespace

UpdateSetup programUpdateSetup() {
  return {BuildConfig::current(), std::filesystem::path(bundleExecutable()).parent_path(), "", "", lockStore,
          downloadPackage};
}

}  // namespace ks
