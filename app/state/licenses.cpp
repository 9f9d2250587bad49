/*
 * Gathers licence entries from registered collectors and supplies the collector that reads the
 * bundled index. Registering only stores a callable in a process-wide list; assets are loaded, and
 * failures thrown, when entries() runs it. The list is guarded by one mutex, which is released
 * before collectors run.
 */
#include "app/state/licenses.h"

#include <mutex>
#include <stdexcept>

#include "app/state/asset_bundle.h"
#include "core/json/json.h"

namespace ks::app {

namespace {

// Function-local statics are built on first use, so a collector can be registered even during the
// static initialisation of another source file.
std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
std::vector<LicenseCollector>& collectors() {
  static std::vector<LicenseCollector> c;
  return c;
}

constexpr const char* kIndexAsset = "assets/licenses/index.json";

}  // namespace

void LicenseRegistry::addCollector(LicenseCollector collector) {
  std::lock_guard lock(registryMutex());
  collectors().push_back(std::move(collector));
}

std::vector<LicenseEntry> LicenseRegistry::entries() {
  std::vector<LicenseCollector> now;
  {
    // The mutex is not recursive. Running a copy outside the lock lets a collector call the
    // registry itself without deadlock.
    std::lock_guard lock(registryMutex());
    now = collectors();
  }
  std::vector<LicenseEntry> out;
  for (const auto& c : now)
    for (auto& e : c()) out.push_back(std::move(e));
  return out;
}

void LicenseRegistry::clearForTests() {
  std::lock_guard lock(registryMutex());
  collectors().clear();
}

std::vector<LicenseEntry> licenseEntries(const AssetLoader& load) {
  const std::optional<std::string> index = load(kIndexAsset);
  if (!index) throw std::runtime_error(std::string(kIndexAsset) + ": missing from the app's assets");
  const Json list = Json::parse(*index);
  if (!list.isArray()) throw std::runtime_error(std::string(kIndexAsset) + ": not a JSON array");
  std::vector<LicenseEntry> out;
  for (const Json& item : list.asArray()) {
    if (!item.isObject() || !item.get("name").isString() || !item.get("file").isString())
      throw std::runtime_error(std::string(kIndexAsset) + ": an element without a text \"name\" and \"file\"");
    // The index gives paths relative to assets/: "licenses/a.txt" loads "assets/licenses/a.txt".
    const std::string asset = "assets/" + item.get("file").asString();
    std::optional<std::string> text = load(asset);
    if (!text) throw std::runtime_error(asset + ": missing from the app's assets (named by " + kIndexAsset + ")");
    out.push_back({{item.get("name").asString()}, std::move(*text)});
  }
  return out;
}

void registerThirdPartyLicenses() {
  // Each call adds another collector, so calling this twice lists every bundled licence twice.
  LicenseRegistry::addCollector([] { return licenseEntries(loadAsset); });
}

}  // namespace ks::app
