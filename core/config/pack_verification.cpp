#include "core/config/pack_verification.h"

#include <exception>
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

namespace {

// One distinct path of the check, in the order met.
struct Checked {
  enum Kind { Missing, Unhashed, File, Folder } kind = Missing;
  fs::path path;
  std::string pinned;
  std::vector<PackageFile> files;  // a folder's package files
  size_t firstDigest = 0;          // its first digest among all the files hashed
  std::exception_ptr error;        // what looking at the path raised
};

}  // namespace

Json verifyFiles(const Suite& suite, const std::vector<PackUse>& uses, const NativeFileDigest* native,
                 const std::map<std::string, std::string>& pins) {
  // First every path is looked at and every file to hash is listed; then all those files are hashed at
  // once; then the findings are taken in order, so an error surfaces where a one-by-one check would
  // have met it.
  std::set<std::string> seen;
  std::vector<Checked> checked;
  std::vector<std::string> toHash;
  for (const auto& [workload, variant] : uses) {
    for (const PackFile& file : workload->files(*variant)) {
      const std::string path = file.path.string();
      if (path.empty() || !seen.insert(path).second) continue;
      Checked& c = checked.emplace_back();
      c.path = file.path;
      try {
        if (!fs::exists(file.path)) {
          c.kind = Checked::Missing;
        } else if (file.sha256 && !file.sha256->empty()) {
          c.pinned = *file.sha256;
          c.firstDigest = toHash.size();
          if (fs::is_directory(file.path)) {
            c.kind = Checked::Folder;
            c.files = packageFiles(path);
            for (const auto& f : c.files) toHash.push_back(f.full);
          } else {
            c.kind = Checked::File;
            toHash.push_back(path);
          }
        } else {
          c.kind = Checked::Unhashed;
        }
      } catch (...) {
        c.error = std::current_exception();
      }
    }
  }
  std::vector<FileDigest> digests = sha256Files(toHash, native);

  JsonArray mismatched;
  std::vector<fs::path> unhashed;
  for (Checked& c : checked) {
    if (c.error) std::rethrow_exception(c.error);
    std::string got;
    switch (c.kind) {
      case Checked::Missing:
        mismatched.push_back(Json::object({{"path", c.path.string()}, {"why", "missing"}}));
        continue;
      case Checked::Unhashed:
        unhashed.push_back(c.path);
        continue;
      case Checked::File:
        if (digests[c.firstDigest].error) std::rethrow_exception(digests[c.firstDigest].error);
        got = std::move(digests[c.firstDigest].digest);
        break;
      case Checked::Folder: {
        std::vector<std::string> parts;
        parts.reserve(c.files.size());
        for (size_t i = 0; i < c.files.size(); ++i) {
          FileDigest& d = digests[c.firstDigest + i];
          if (d.error) std::rethrow_exception(d.error);
          parts.push_back(std::move(d.digest));
        }
        got = sha256Listing(c.files, parts);
        break;
      }
    }
    if (got != c.pinned) mismatched.push_back(Json::object({{"path", c.path.string()}, {"why", "hash mismatch"}}));
  }
  const std::string manifest = manifestState(suite, pins);
  JsonArray unhashedRel;
  const fs::path base = suite.dir.lexically_normal();
  for (const auto& p : unhashed) {
    fs::path rel = p.lexically_normal().lexically_relative(base);
    unhashedRel.push_back(rel.empty() ? p.string() : rel.string());
  }
  const bool verified = manifest == "pinned" && mismatched.empty() && unhashedRel.empty() && !seen.empty();
  return Json::object({
      {"verified", verified},
      {"manifest", manifest},
      {"manifest_sha256", suite.manifestSha256},
      {"files_checked", static_cast<int64_t>(seen.size())},
      {"mismatched", Json(std::move(mismatched))},
      {"unhashed", Json(std::move(unhashedRel))},
  });
}

Json verifyFiles(const Suite& suite, const std::vector<PackUse>& uses) {
  NativeFileDigest native = installedNativeFileDigest();
  return verifyFiles(suite, uses, &native);
}

}  // namespace ks
