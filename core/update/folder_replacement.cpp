#include "core/update/folder_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>

#include "core/components/component_store.h"
#include "core/files/atomic_write.h"
#include "core/files/unique_fd.h"
#include "core/files/whole_file.h"
#include "core/json/json.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

std::string ownSuffix() { return ".old-" + std::to_string(::getpid()); }

bool endsInOldDigits(const std::string& name) {
  const size_t at = name.rfind(".old-");
  if (at == std::string::npos || at + 5 == name.size()) return false;
  return name.find_first_not_of("0123456789", at + 5) == std::string::npos;
}

bool entryExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

fs::path journalOf(const fs::path& leftovers) { return leftovers.parent_path() / kReplacementJournalFile; }

void writeLeftovers(const fs::path& file, const std::vector<std::string>& paths) {
  Json list = Json::array();
  for (const auto& p : paths) list.push_back(p);
  fs::create_directories(file.parent_path());
  atomicWrite(file, list.dump() + "\n");
}

void syncFolder(const fs::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

void copyFileContent(const fs::path& from, const fs::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) fail("cannot open", from);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) fail("cannot read", from);
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777));
  if (!out) fail("cannot create", to);
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot read", from);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) fail("cannot write", to);
      done += w;
    }
  }
  if (::fchmod(out.get(), st.st_mode & 07777) != 0 || ::fsync(out.get()) != 0) fail("cannot write", to);
}

// A copy of a file or link (as a link), complete on disk.
void copyEntry(const fs::path& from, const fs::path& to) {
  if (fs::is_symlink(fs::symlink_status(from)))
    fs::create_symlink(fs::read_symlink(from), to);
  else
    copyFileContent(from, to);
}

// The old entry also under its aside name; the destination keeps its name until the new one is
// renamed over it. A folder, or a file system without hard links, is renamed aside instead.
void keepAside(const fs::path& dest, const fs::path& aside) {
  if (::linkat(AT_FDCWD, dest.c_str(), AT_FDCWD, aside.c_str(), 0) == 0) return;
  if (errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP && errno != EXDEV) fail("cannot keep aside", dest);
  fs::rename(dest, aside);
}

// Every entry of the tree, parents before their contents, links not followed, in name order.
std::vector<fs::path> listTree(const fs::path& root) {
  std::vector<fs::path> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) entries.push_back(e.path());
  std::sort(entries.begin(), entries.end());
  return entries;
}

// One file or link of the new tree: where it goes, its copy beside that, and the old entry's
// aside name (empty when nothing was there).
struct Swap {
  fs::path source, dest, staged, aside;
};

// What a replacement changes. "staging": copies being made; "swapping": every copy is on disk
// and they are being renamed in; "undoing": a failure is being undone.
struct Journal {
  std::string state;
  std::vector<Swap> swaps;
  std::vector<fs::path> folders;  // created by the replacement
};

Json toJson(const Journal& j) {
  Json swaps = Json::array(), folders = Json::array();
  for (const auto& s : j.swaps) {
    swaps.push_back(Json::object({{"dest", s.dest.string()},
                                  {"staged", s.staged.string()},
                                  {"aside", s.aside.empty() ? Json() : Json(s.aside.string())}}));
  }
  for (const auto& f : j.folders) folders.push_back(f.string());
  return Json::object({{"state", j.state}, {"swaps", swaps}, {"folders", folders}});
}

std::optional<Journal> readJournal(const fs::path& file) {
  const std::optional<std::string> text = readWholeFile(file).bytes;
  if (!text) return std::nullopt;
  try {
    const Json j = Json::parse(*text);
    Journal out;
    out.state = j.at("state").asString();
    for (const auto& s : j.at("swaps").asArray()) {
      const Json aside = s.get("aside");
      out.swaps.push_back({{}, s.at("dest").asString(), s.at("staged").asString(),
                           aside.isString() ? fs::path(aside.asString()) : fs::path()});
    }
    for (const auto& f : j.at("folders").asArray()) out.folders.emplace_back(f.asString());
    return out;
  } catch (const std::exception&) {
    return Journal{"unreadable", {}, {}};
  }
}

class Steps {
 public:
  explicit Steps(const ReplacementSeam& seam) : seam_(seam) {}
  void operator()() {
    if (seam_) seam_(++count_);
  }

 private:
  const ReplacementSeam& seam_;
  int count_ = 0;
};

void writeJournal(const fs::path& file, const Journal& j, Steps& step) {
  step();
  fs::create_directories(file.parent_path());
  atomicWrite(file, toJson(j).dump() + "\n");
}

// Puts back what the swaps changed, in reverse order, and removes the copies and new folders;
// what it can read off the disk tells how far each swap got. True when all of it was undone.
bool undoSwaps(const Journal& j, Steps& step) {
  bool whole = true;
  for (auto it = j.swaps.rbegin(); it != j.swaps.rend(); ++it) {
    try {
      const bool staged = entryExists(it->staged);
      if (it->aside.empty()) {
        if (!staged && entryExists(it->dest)) step(), fs::remove(it->dest);  // swapped in, with nothing before
      } else if (entryExists(it->aside)) {
        if (staged && entryExists(it->dest)) {
          step(), fs::remove(it->aside);  // only the second name was made
        } else {
          step(), fs::rename(it->aside, it->dest);
        }
      }
      if (staged) step(), fs::remove(it->staged);
    } catch (const std::system_error&) {
      whole = false;
    }
  }
  for (auto it = j.folders.rbegin(); it != j.folders.rend(); ++it) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(*it, ec)) && fs::is_empty(*it, ec) && !ec) fs::remove(*it, ec);
  }
  return whole;
}

// Renames in every copy that is still beside its destination (the journal said all were on disk).
void finishSwaps(const Journal& j, Steps& step) {
  std::set<fs::path> folders;
  for (const auto& s : j.swaps) {
    if (!entryExists(s.staged)) continue;  // already in place
    if (!s.aside.empty() && entryExists(s.dest) && !entryExists(s.aside)) step(), keepAside(s.dest, s.aside);
    step();
    fs::rename(s.staged, s.dest);
    folders.insert(s.dest.parent_path());
  }
  for (const auto& f : folders) syncFolder(f);
}

// The moved-aside files join the list once the replacement is whole, then the journal goes.
void complete(const Journal& j, const fs::path& leftovers, Steps& step) {
  std::vector<std::string> listed = readLeftovers(leftovers);
  for (const auto& s : j.swaps) {
    if (s.aside.empty() || !entryExists(s.aside)) continue;
    if (std::find(listed.begin(), listed.end(), s.aside.string()) == listed.end()) listed.push_back(s.aside.string());
  }
  step();
  writeLeftovers(leftovers, listed);
  step();
  fs::remove(journalOf(leftovers));
}

}  // namespace

std::vector<std::string> readLeftovers(const fs::path& leftovers) {
  const std::optional<std::string> text = readWholeFile(leftovers).bytes;
  if (!text) return {};
  std::vector<std::string> out;
  try {
    const Json list = Json::parse(*text);
    if (!list.isArray()) return {};
    for (const auto& p : list.asArray()) {
      if (p.isString()) out.push_back(p.asString());
    }
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

void replaceFolderContents(const fs::path& unpacked, const fs::path& install, const fs::path& leftovers,
                           const ReplacementSeam& seam) {
  const fs::path journal = journalOf(leftovers);
  if (entryExists(journal) && !finishInterruptedReplacement(leftovers))
    throw fs::filesystem_error("an earlier replacement could not be finished", journal,
                               std::make_error_code(std::errc::device_or_resource_busy));
  const std::string pid = std::to_string(::getpid());
  Journal j{"staging", {}, {}};
  for (const auto& entry : listTree(unpacked)) {
    const fs::path dest = install / entry.lexically_relative(unpacked);
    if (fs::is_directory(fs::symlink_status(entry))) {
      if (!entryExists(dest)) j.folders.push_back(dest);
      continue;
    }
    j.swaps.push_back({entry, dest, dest.string() + ".new-" + pid, entryExists(dest) ? dest.string() + ownSuffix() : ""});
  }
  const std::vector<std::string> before = readLeftovers(leftovers);
  Steps step(seam);
  // An aside or copy under this process's names is left from an earlier process of the same id,
  // whose replacement ended: it must not be taken for one of this replacement.
  for (const auto& s : j.swaps) {
    for (const fs::path& stale : {s.aside, s.staged}) {
      if (!stale.empty() && entryExists(stale)) step(), fs::remove(stale);
    }
  }
  writeJournal(journal, j, step);
  try {
    for (const auto& f : j.folders) step(), fs::create_directories(f);
    std::set<fs::path> folders;
    for (const auto& s : j.swaps) {
      step();
      copyEntry(s.source, s.staged);
      folders.insert(s.dest.parent_path());
    }
    for (const auto& f : folders) syncFolder(f);
    j.state = "swapping";
    writeJournal(journal, j, step);
    finishSwaps(j, step);
    complete(j, leftovers, step);
  } catch (const std::system_error&) {
    j.state = "undoing";
    try {
      writeJournal(journal, j, step);
    } catch (const std::system_error&) {
    }
    if (undoSwaps(j, step)) {
      try {
        if (readLeftovers(leftovers) != before) writeLeftovers(leftovers, before);  // nothing of it is aside now
      } catch (const std::system_error&) {
      }
      std::error_code ignored;
      fs::remove(journal, ignored);
    }
    throw;
  }
}

bool finishInterruptedReplacement(const fs::path& leftovers) {
  const fs::path file = journalOf(leftovers);
  const std::optional<Journal> j = readJournal(file);
  if (!j) return true;
  const ReplacementSeam none;
  Steps step(none);
  try {
    if (j->state == "swapping") {
      try {
        finishSwaps(*j, step);
        complete(*j, leftovers, step);
        return true;
      } catch (const std::system_error&) {
        // Cannot finish: the old version, whole, instead.
      }
    }
    if (j->state == "unreadable") {
      // Written whole or not at all, so this is no journal of ours; every destination name still
      // holds a whole file, and unlisted asides are never deleted.
      fs::remove(file);
      return true;
    }
    if (!undoSwaps(*j, step)) return false;
    fs::remove(file);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void finishInterruptedUpdate(const fs::path& dataDir) {
  try {
    if (!entryExists(dataDir / kReplacementJournalFile)) return;
    const auto lock = StoreLock::tryAcquire(ComponentStore(dataDir, ComponentTable{}).lockPath());
    if (lock) finishInterruptedReplacement(dataDir / kUpdateLeftoversFile);
  } catch (const std::exception&) {
    // The next start tries again; a start never fails for it.
  }
}

namespace {

// Inside `root` (both canonical), not the root itself.
bool isBelow(const fs::path& p, const fs::path& root) {
  const auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end() && q != p.end();
}

// Whether a listed name may go from the list: deleted now, or already gone.
bool removeLeftover(const fs::path& root, const fs::path& p) {
  std::error_code ec;
  const fs::path parent = fs::weakly_canonical(p.parent_path(), ec);
  const std::string name = p.filename().string();
  if (ec || !(parent == root || isBelow(parent, root)) || !endsInOldDigits(name)) return false;
  if (name.ends_with(ownSuffix())) return false;  // this process may still run from it
  const auto st = fs::symlink_status(p, ec);
  if (st.type() == fs::file_type::not_found) return true;
  if (ec) return false;
  if (fs::is_directory(st)) return true;  // folders are never deleted, nor listed again
  return fs::remove(p, ec) && !ec;
}

}  // namespace

void removeUpdateLeftovers(const fs::path& folder, const fs::path& leftovers) {
  std::error_code ec;
  if (entryExists(journalOf(leftovers))) return;  // an unfinished replacement may need every aside
  if (!fs::is_directory(folder, ec)) return;
  const fs::path root = fs::weakly_canonical(folder, ec);
  if (ec) return;
  const auto listed = readLeftovers(leftovers);
  std::vector<std::string> kept;
  for (const auto& name : listed) {
    if (!removeLeftover(root, name)) kept.push_back(name);
  }
  try {
    if (kept.size() != listed.size()) writeLeftovers(leftovers, kept);
  } catch (const std::system_error&) {
  }
}

}  // namespace ks
