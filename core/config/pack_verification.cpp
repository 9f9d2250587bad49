#include "core/config/pack_verification.h"

#include <filesystem>
#include <set>

#include "core/config/release_data.h"

namespace ks {

namespace fs = std::filesystem;

const std::map<std::string, std::string>& pinnedManifests() {
  // An empty digest stands for a version whose published manifest this build does not know; such a
  // pack always reads as modified.
  // The pack this build ships is pinned under its own version.
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> t = {
        {"2.1.2", ""}, {"2.2.0", ""}, {"2.3.0", ""}, {"2.4.0", ""}, {"2.4.1", ""},
        {"3.2.1", ""}, {"3.2.2", ""}, {"3.2.3", ""}, {"3.3.0", ""},
    };
    t[builtinManifestVersion()] = builtinManifestSha256();
    return t;
  }();
  return table;
}

std::string manifestState(const Suite& suite, const std::map<std::string, std::string>& pins) {
  auto it = pins.find(suite.version);
  if (it == pins.end()) return "not pinned";
  return it->second == suite.manifestSha256 ? "pinned" : "modified";
}

Json verifyFiles(const Suite& suite, const std::vector<PackUse>& uses, const NativeFileDigest* native,
                 const std::map<std::string, std::string>& pins) {
  std::set<std::string> checked;
  JsonArray mismatched;
  std::vector<fs::path> unhashed;
  for (const auto& [workload, variant] : uses) {
    for (const PackFile& file : workload->files(*variant)) {
      const std::string path = file.path.string();
      if (path.empty() || !checked.insert(path).second) continue;
      if (!fs::exists(file.path)) {
        mismatched.push_back(Json::object({{"path", path}, {"why", "missing"}}));
      } else if (file.sha256 && !file.sha256->empty()) {
        std::string got = fs::is_directory(file.path) ? sha256Dir(path, native) : sha256File(path, native);
        if (got != *file.sha256) mismatched.push_back(Json::object({{"path", path}, {"why", "hash mismatch"}}));
      } else {
        unhashed.push_back(file.path);
      }
    }
  }
  const std::string manifest = manifestState(suite, pins);
  JsonArray unhashedRel;
  const fs::path base = suite.dir.lexically_normal();
  for (const auto& p : unhashed) {
    fs::path rel = p.lexically_normal().lexically_relative(base);
    unhashedRel.push_back(rel.empty() ? p.string() : rel.string());
  }
  const bool verified = manifest == "pinned" && mismatched.empty() && unhashedRel.empty() && !checked.empty();
  return Json::object({
      {"verified", verified},
      {"manifest", manifest},
      {"manifest_sha256", suite.manifestSha256},
      {"files_checked", static_cast<int64_t>(checked.size())},
      {"mismatched", Json(std::move(mismatched))},
      {"unhashed", Json(std::move(unhashedRel))},
  });
}

Json verifyFiles(const Suite& suite, const std::vector<PackUse>& uses) {
  NativeFileDigest native = installedNativeFileDigest();
  return verifyFiles(suite, uses, &native);
}

}  // namespace ks
