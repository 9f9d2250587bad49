// The real downloads behind the two controllers and their providers.
#include <exception>

#include "app/state/download_controller.h"
#include "app/state/update_controller.h"
#include "core/components/component_fetcher.h"
#include "core/components/component_store.h"
#include "core/components/component_table.h"
#include "core/components/slim_build.h"


namespace ks::app {

namespace {
FetchSettings desktopSettings() {
  FetchSettings settings;
  settings.userAgent = "Kestrum/3.3.0";
  return settings;
}
}  // namespace

// Runs the whole download on the calling thread and reports through send: the cancel port first,
// then progress, then FetchDone or a FetchFailed with its text.
void fetchMain(const FetchJob& job, const std::function<void(FetchMessage)>& send) {
  try {
    const ComponentStore store(job.dataDir, ComponentTable::compiled(), "linux-x64");
    ComponentFetcher fetcher(store, job.baseUrl, desktopSettings());
    auto port = std::make_shared<CancelPort>([&fetcher] { fetcher.cancel(); });
    send(FetchStarted{port});
    try {
      fetcher.fetch(job.missing, [&send](int64_t done, int64_t total) { send(FetchProgress{done, total}); });
    } catch (...) {
      // The receiver may keep the port longer than this call lasts, and its callback refers to the
      // local fetcher. Closing it on both ways out means a late cancel finds no callback.
      port->close();
      throw;
    }
    port->close();
    // Clean-up needs the store lock. If another holder has it, the old versions stay and the
    // download still ends as done.
    if (auto lock = StoreLock::tryAcquire(store.lockPath())) store.removeOldVersions(*lock);
    send(FetchDone{});
  } catch (const FetchFailure& e) {
    send(FetchFailed{e.what()});
  } catch (const std::exception& e) {
    send(FetchFailed{std::string("The download failed: ") + e.what()});
  }
}

namespace {
// Answers by return value instead of messages: a cancel and a fetch failure become result kinds,
// and success leaves the result as constructed.
PackageFetchResult fetchPackage(const PackageJob& job, const std::function<void(std::shared_ptr<CancelPort>)>& started,
                                const std::function<void(int64_t)>& progress) {
  const ComponentStore store(job.dataDir, ComponentTable::compiled(), "linux-x64");
  ComponentFetcher fetcher(store, componentsUrlFor(BuildConfig::current()), desktopSettings());
  auto port = std::make_shared<CancelPort>([&fetcher] { fetcher.cancel(); });
  started(port);
  PackageFetchResult result;
  try {
    fetcher.fetchFile(job.url, job.length, job.destination, [](const std::filesystem::path&) { return true; },
                      [&progress](int64_t done, int64_t) { progress(done); });
  } catch (const FetchCancelled&) {
    result = {PackageFetchResult::Kind::cancelled, {}};
  } catch (const FetchFailure& e) {
    result = {PackageFetchResult::Kind::failed, e.what()};
  }
  port->close();
  return result;
}
}  // namespace

// Only the fetch function is set here. With runPhase left empty, the controller's build fills in
// the rest from the container.
const ksui::NotifierProvider<DownloadController> downloadProvider("downloadProvider", [] {
  DownloadDeps deps;
  deps.fetchMain = fetchMain;
  return std::make_unique<DownloadController>(std::move(deps));
});

const ksui::NotifierProvider<UpdateController> updateProvider("updateProvider", [] {
  UpdateDeps deps;
  deps.fetchPackage = fetchPackage;
  return std::make_unique<UpdateController>(std::move(deps));
});

}  // namespace ks::app
