/*
 * Keeps one data folder's pack files and pinned NVIDIA libraries in folders named after digests,
 * and works out what is present, damaged or still needed. A changed manifest or pin list therefore
 * leads to a new folder, and the old one stays until removeOldVersions deletes it. missing() goes
 * by presence alone, so damaged content is noticed only after verifyAndForget has deleted it and
 * the path is absent again. Given a lock, missing() first lets carryOver reuse files of older
 * packs. Methods that take a StoreLock reference call checkHeld before they change anything.
 */
#include "core/components/component_store.h"

#include <set>
#include <stdexcept>
#include <system_error>

#include "core/components/bundle_policy.h"
#include "core/digest/file_hashing.h"
#include "core/files/store_files.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

// A path whose type cannot be read counts as a file here, because the error-code form of
// is_directory returns false on failure.
std::string digestOf(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) ? sha256Dir(path.string()) : sha256File(path.string());
}

// The folders directly inside `folder` (links followed); none when it does not exist.
std::vector<fs::path> subfolders(const fs::path& folder) {
  // Collected in full before returning, so callers can rename or delete entries without disturbing
  // a running directory iterator. An error ends the walk quietly and keeps what was found so far.
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind)) out.push_back(it->path());
  }
  return out;
}

// Compares path text only and resolves no links. For folder /d/packs/ab, /d/packs/ab/x gives "x"
// and is inside, /d/packs/cd gives "../cd" and is not, and the folder itself gives "." and is not.
bool insideFolder(const fs::path& path, const fs::path& folder) {
  const fs::path rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

}  // namespace

ComponentStore::ComponentStore(fs::path dataDir, ComponentTable table, std::string platform)
    : dataDir_(std::move(dataDir)), table_(std::move(table)), platform_(std::move(platform)) {}

std::optional<fs::path> ComponentStore::nvidiaDir() const {
  auto sha = table_.nvidiaListSha(platform_);
  if (!sha) return std::nullopt;
  return nvidiaRoot() / sha->substr(0, 16);
}

fs::path ComponentStore::ensurePack() const {
  const fs::path dir = packDir();
  const fs::path manifest = dir / "manifest.json";
  if (fileHoldsBytes(manifest, table_.manifestBytes)) return dir;
  makeStoreFolder(dir);
  writeStoreFileAtomic(manifest, table_.manifestBytes);
  return dir;
}

Suite ComponentStore::loadSlimSuite() const {
  LoadOptions options;
  options.policy = slimPolicy(platform_);
  return loadSuite(ensurePack(), options);
}

bool ComponentStore::nvidiaPluginOnly() const {
  auto it = table_.nvidia.find(platform_);
  // Without this test an empty pin list would pass the loop and answer true.
  if (it == table_.nvidia.end() || it->second.empty()) return false;
  for (const auto& [name, sha] : it->second)
    if (name.find("onnxruntime_providers_cuda") == std::string::npos) return false;
  return true;
}

std::optional<fs::path> ComponentStore::verifiedNvidiaDir(std::vector<std::string>& problems) const {
  const auto dir = nvidiaDir();
  if (!dir) return std::nullopt;
  const auto& pins = table_.nvidia.at(platform_);
  // Presence is checked for the whole set before any hashing, so an incomplete download costs no
  // digest work and deletes nothing.
  for (const auto& [name, sha] : pins) {
    std::error_code ec;
    if (!fs::exists(*dir / name, ec)) return std::nullopt;
  }
  for (const auto& [name, sha] : pins) {
    const fs::path file = *dir / name;
    std::string have;
    // A failed read leaves `have` empty, so an unreadable file is handled as a mismatch.
    try {
      have = sha256File(file.string());
    } catch (const fs::filesystem_error&) {
    }
    if (have != sha) {
      problems.push_back("NVIDIA library " + name + " did not match its pin; download it again");
      std::error_code ignored;
      // Once the file is gone, missing() lists it again. The return follows at once, so one call
      // reports at most one bad library.
      fs::remove(file, ignored);
      return std::nullopt;
    }
  }
  return dir;
}

int64_t ComponentStore::diskBytes() const {
  std::error_code ec;
  if (!fs::exists(root(), ec)) return 0;
  int64_t sum = 0;
  for (fs::recursive_directory_iterator it(root()), end; it != end; ++it) {
    // is_regular_file follows links, so without this line a link to a file would add its target's
    // length.
    if (it->is_symlink()) continue;
    if (it->is_regular_file()) sum += static_cast<int64_t>(it->file_size());
  }
  return sum;
}

bool ComponentStore::isEphemeral() const {
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return false;
  const fs::path data = fs::absolute(dataDir_, ec).lexically_normal();
  std::string last = data.filename().string();
  // A path with a trailing slash, such as /tmp/kestrum_a/, has an empty filename; its parent path
  // then supplies "kestrum_a".
  if (last.empty()) last = data.parent_path().filename().string();
  return last.rfind("kestrum_", 0) == 0 && insideFolder(data, fs::absolute(tmp, ec));
}

MissingSet ComponentStore::missing(const std::vector<PlannedFile>& files, bool nvidiaWanted, const StoreLock* held) const {
  MissingSet out;
  std::set<fs::path> seen;
  for (const auto& [path, digest] : files) {
    // The first mention of a path decides; repeats are dropped, so a file shared by several steps
    // is listed once.
    if (!seen.insert(path).second || pathExists(path)) continue;
    if (digest && held && carryOver(path, *digest, *held)) continue;
    // A file without a digest, or with one the table does not know, cannot be downloaded and ends
    // up in `unlisted`.
    auto row = digest ? table_.components.find(*digest) : table_.components.end();
    if (row == table_.components.end())
      out.unlisted.push_back(path.string());
    else
      out.files.push_back({path, row->second});
  }
  const auto dir = nvidiaDir();
  if (!nvidiaWanted || !dir) return out;
  // at() cannot throw here: nvidiaDir() has a value only when the platform has pins.
  for (const auto& [name, sha] : table_.nvidia.at(platform_)) {
    const fs::path path = *dir / name;
    if (pathExists(path)) continue;
    auto row = table_.components.find(sha);
    if (row == table_.components.end()) {
      out.unlisted.push_back(path.string());
    } else {
      out.files.push_back({path, row->second});
      out.nvidiaMissing = true;
    }
  }
  return out;
}

// Looks for the same relative path in each other pack folder, so packs/old/m/a.bin can become
// packs/new/m/a.bin. The file is moved, not copied, and the old pack loses it. Paths outside the
// current pack, NVIDIA libraries included, give false.
bool ComponentStore::carryOver(const fs::path& path, const std::string& digest, const StoreLock& held) const {
  checkHeld(held);
  if (!insideFolder(path, packDir())) return false;
  const fs::path rel = path.lexically_normal().lexically_relative(packDir().lexically_normal());
  for (const fs::path& old : subfolders(packsDir())) {
    if (old.lexically_normal() == packDir().lexically_normal()) continue;
    const fs::path candidate = old / rel;
    try {
      // symlink_status does not follow links, so a link in an old pack is passed over instead of
      // being moved.
      const fs::file_type type = fs::symlink_status(candidate).type();
      if (type != fs::file_type::regular && type != fs::file_type::directory) continue;
      if (digestOf(candidate) != digest) continue;
      fs::create_directories(path.parent_path());
      fs::rename(candidate, path);
      return true;
    } catch (const fs::filesystem_error&) {
    }
  }
  return false;
}

std::vector<fs::path> ComponentStore::verifyAndForget(const std::vector<PlannedFile>& files, const StoreLock& held) const {
  checkHeld(held);
  std::vector<fs::path> damaged;
  std::set<fs::path> seen;
  for (const auto& [path, digest] : files) {
    // A file without a digest has nothing to be compared with and is left alone.
    if (!digest || !pathExists(path) || !seen.insert(path).second) continue;
    if (digestOf(path) == *digest) continue;
    deletePath(path);
    damaged.push_back(path);
  }
  return damaged;
}

void ComponentStore::removeOldVersions(const StoreLock& held) const {
  checkHeld(held);
  const fs::path keepPack = packDir().lexically_normal();
  const auto nvidia = nvidiaDir();
  for (const fs::path& folder : subfolders(packsDir()))
    if (folder.lexically_normal() != keepPack) tryDelete(folder);
  // When the platform has no pins, no NVIDIA folder is current and all of them go.
  for (const fs::path& folder : subfolders(nvidiaRoot()))
    if (!nvidia || folder.lexically_normal() != nvidia->lexically_normal()) tryDelete(folder);
}

void ComponentStore::removeAll(const StoreLock& held) const {
  checkHeld(held);
  std::error_code ec;
  if (!fs::exists(root(), ec)) return;
  // The lock belongs to the open file, not to its name. If the name were deleted, another process
  // could create and lock a new file there while this one still holds the old.
  for (const auto& entry : fs::directory_iterator(root()))
    if (entry.path().filename() != lockPath().filename()) deletePath(entry.path());
}

void ComponentStore::removeAll() const {
  std::error_code ec;
  if (fs::exists(root(), ec)) fs::remove_all(root());
}

void ComponentStore::checkHeld(const StoreLock& held) const {
  // StoreLock builds its key as an absolute, normalized path, so the lock path needs the same
  // treatment before the two can be compared.
  if (!held.held() || held.path() != fs::absolute(lockPath()).lexically_normal())
    throw std::logic_error("component store changed without its lock: " + lockPath().string());
}

std::vector<PlannedFile> filesForSteps(const std::vector<Step>& steps) {
  std::vector<PlannedFile> out;
  for (const Step& s : steps)
    for (const PackFile& f : s.workload->files(s.variant)) out.emplace_back(f.path, f.sha256);
  return out;
}

}  // namespace ks
