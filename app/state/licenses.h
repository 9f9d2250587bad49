// Licence texts of the libraries the desktop program ships or links, and a small licence registry
// whose collectors run only when the list is read.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ks::app {

struct LicenseEntry {
  std::vector<std::string> packages;
  std::string text;
  bool operator==(const LicenseEntry&) const = default;
};

using LicenseCollector = std::function<std::vector<LicenseEntry>()>;

// Process-wide, behind one mutex.
class LicenseRegistry {
 public:
  static void addCollector(LicenseCollector collector);
  // Runs every collector, in the order added.
  static std::vector<LicenseEntry> entries();
  static void clearForTests();
};

using AssetLoader = std::function<std::optional<std::string>(const std::string& assetPath)>;

// The entries of assets/licenses/index.json: one per element {"name", "file"}, its text the asset
// "assets/" + file. A missing or malformed index, or a missing text, is a failure naming the asset.
std::vector<LicenseEntry> licenseEntries(const AssetLoader& load);

// Adds the collector of the bundled licence index; it loads nothing until the list is read.
void registerThirdPartyLicenses();

}  // namespace ks::app
