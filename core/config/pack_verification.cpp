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

// Looks at one path: what it is, and which of its files are to be hashed.
void lookAt(Checked& c, const PackFile& file, std::vector<std::string>& toHash) {
  if (!fs::exists(file.path)) {
    c.kind = Checked::Missing;
    return;
  }
  if (!file.sha256 || file.sha256->empty()) {
    c.kind = Checked::Unhashed;
    return;
  }
  c.pinned = *file.sha256;
  c.firstDigest = toHash.size();
  if (fs::is_directory(file.path)) {
    c.kind = Checked::Folder;
    c.files = packageFiles(file.path.string());
    for (const auto& f : c.files) toHash.push_back(f.full);
  } else {
    c.kind = Checked::File;
    toHash.push_back(file.path.string());
  }
}

// Every distinct path the uses name, in the order met, and all the files to hash for them.
struct Survey {
  std::vector<Checked> checked;
  std::vector<std::string> toHash;
};

Survey survey(const std::vector<PackUse>& uses) {
  Survey s;
  std::set<std::string> seen;
  for (const auto& [workload, variant] : uses) {
    for (const PackFile& file : workload->files(*variant)) {
      const std::string path = file.path.string();
      if (path.empty() || !seen.insert(path).second) continue;
      Checked& c = s.checked.emplace_back();
      c.path = file.path;
      try {
        lookAt(c, file, s.toHash);
      } catch (...) {
        c.error = std::current_exception();
      }
    }
  }
  return s;
}

std::string takeDigest(FileDigest& d) {
  if (d.error) std::rethrow_exception(d.error);
  return std::move(d.digest);
}

std::string folderDigest(const Checked& c, std::vector<FileDigest>& digests) {
  std::vector<std::string> parts;
  parts.reserve(c.files.size());
  for (size_t i = 0; i < c.files.size(); ++i) parts.push_back(takeDigest(digests[c.firstDigest + i]));
  return sha256Listing(c.files, parts);
}

// Why a path with a pin fails its check, or nullptr when it passes.
const char* faultOf(const Checked& c, std::vector<FileDigest>& digests) {
  switch (c.kind) {
    case Checked::Missing:
      return "missing";
    case Checked::File:
      return takeDigest(digests[c.firstDigest]) == c.pinned ? nullptr : "hash mismatch";
    case Checked::Folder:
      return folderDigest(c, digests) == c.pinned ? nullptr : "hash mismatch";
    case Checked::Unhashed:
      break;
  }
  return nullptr;
}

// A path relative to the pack's folder, or as it stands when it has no such form.
std::string packRelative(const fs::path& p, const fs::path& base) {
  fs::path rel = p.lexically_normal().lexically_relative(base);
  return rel.empty() ? p.string() : rel.string();
}

struct Findings {
  JsonArray mismatched;
  JsonArray unhashed;
};

// The findings in the order of the paths, so an error surfaces where a one-by-one check would have met it.
Findings findings(const std::vector<Checked>& checked, std::vector<FileDigest>& digests, const fs::path& base) {
  Findings out;
  for (const Checked& c : checked) {
    if (c.error) std::rethrow_exception(c.error);
    if (c.kind == Checked::Unhashed)
      out.unhashed.push_back(packRelative(c.path, base));
    else if (const char* why = faultOf(c, digests))
      out.mismatched.push_back(Json::object({{"path", c.path.string()}, {"why", why}}));
  }
  return out;
}

}  // namespace

Json verifyFiles(const Suite& suite, const std::vector<PackUse>& uses, const NativeFileDigest* native,
                 const std::map<std::string, std::string>& pins) {
  // Every path is looked at first and all the files to hash are hashed at once.
  Survey s = survey(uses);
  std::vector<FileDigest> digests = sha256Files(s.toHash, native);
  Findings found = findings(s.checked, digests, suite.dir.lexically_normal());
  const std::string manifest = manifestState(suite, pins);
  const bool verified =
      manifest == "pinned" && found.mismatched.empty() && found.unhashed.empty() && !s.checked.empty();
  return Json::object({
      {"verified", verified},
      {"manifest", manifest},
      {"manifest_sha256", suite.manifestSha256},
      {"files_checked", static_cast<int64_t>(s.checked.size())},
      {"mismatched", Json(std::move(found.mismatched))},
      {"unhashed", Json(std::move(found.unhashed))},
  });
}

Json verifyFiles(const Suite& suite, const std::vector<PackUse>& uses) {
  NativeFileDigest native = installedNativeFileDigest();
  return verifyFiles(suite, uses, &native);
}

}  // namespace ks
