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
#include "core/update/aside_rollback.h"
#include "core/update/program_folder.h"
#include "core/update/replacement_journal.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

std::string ownPid() { return std::to_string(::getpid()); }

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

[[noreturn]] void notAFile(const fs::path& path) {
  throw fs::filesystem_error("not a regular file", path, std::make_error_code(std::errc::invalid_argument));
}

void copyFileContent(const fs::path& from, const fs::path& to) {
  // Without blocking: a FIFO put in the file's place must fail the copy, not wait for a writer.
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!in) fail("cannot open", from);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) fail("cannot read", from);
  if (!S_ISREG(st.st_mode)) notAFile(from);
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

// A copy of a file or link (as a link), complete on disk. Anything else is never opened.
void copyEntry(const fs::path& from, const fs::path& to) {
  const fs::file_status st = fs::symlink_status(from);
  if (fs::is_symlink(st))
    fs::create_symlink(fs::read_symlink(from), to);
  else if (fs::is_regular_file(st))
    copyFileContent(from, to);
  else
    notAFile(from);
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

void writeJournal(const fs::path& file, const ReplacementJournal& j, Steps& step) {
  step();
  fs::create_directories(file.parent_path());
  atomicWrite(file, j.toJson().dump() + "\n");
}

// Puts back what the swaps changed, in reverse order, and removes the copies and new folders;
// what it can read off the disk tells how far each swap got. True when all of it was undone.
bool undoSwaps(const ReplacementJournal& j, Steps& step) {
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
void finishSwaps(const ReplacementJournal& j, Steps& step) {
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
void complete(const ReplacementJournal& j, const fs::path& leftovers, Steps& step) {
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
  if (entryExists(journal) && !finishInterruptedReplacement(leftovers, install).settled)
    throw fs::filesystem_error("an earlier replacement could not be finished", journal,
                               std::make_error_code(std::errc::device_or_resource_busy));
  const std::string pid = ownPid();
  ReplacementJournal j{"staging", {}, {}};
  // Absolute, as the next start reads the journal back against the program's folder.
  const fs::path folder = fs::absolute(install);
  for (const auto& entry : listTree(unpacked)) {
    const fs::path dest = folder / entry.lexically_relative(unpacked);
    if (fs::is_directory(fs::symlink_status(entry))) {
      if (!entryExists(dest)) j.folders.push_back(dest);
      continue;
    }
    j.swaps.push_back({entry, dest, stagedName(dest, pid), entryExists(dest) ? asideName(dest, pid) : fs::path()});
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

namespace {

// Finishes the journal's replacement, else undoes it; true once it is settled and the journal gone.
bool settle(const ReplacementJournal& j, const fs::path& leftovers) {
  const ReplacementSeam none;
  Steps step(none);
  try {
    if (j.state == "swapping") {
      try {
        finishSwaps(j, step);
        complete(j, leftovers, step);
        return true;
      } catch (const std::system_error&) {
        // Cannot finish: the old version, whole, instead.
      }
    }
    if (!undoSwaps(j, step)) return false;
    fs::remove(journalOf(leftovers));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

std::string refusedText(const fs::path& journal, const std::string& fault) {
  return "the update journal " + journal.string() + " was not used: " + fault +
         ". Nothing was changed. If kestrum-cli was being updated in another folder, run it from there once; "
         "otherwise delete the file. Until then Kestrum neither updates itself nor cleans up after an update.";
}

std::string rollbackText(const AsideRollback& r, const fs::path& program) {
  const std::string reinstall = "Install Kestrum again into " + program.string() + ", then delete the file.";
  switch (r.kind) {
    case AsideRollback::Kind::done:
      return "its old files were put back from the copies the update kept aside. Check that Kestrum runs, then "
             "delete the file to update again.";
    case AsideRollback::Kind::nothingFound:
      return "no copies kept aside by an update are there. If Kestrum does not run, install it again; then delete "
             "the file to update again.";
    case AsideRollback::Kind::uncertain:
      return "what is kept aside there cannot be put back for certain, so nothing was changed. " + reinstall;
    case AsideRollback::Kind::failed: break;
  }
  return "putting its old files back failed (" + r.detail + "). " + reinstall;
}

std::string unreadableText(const fs::path& journal, const std::string& fault, const fs::path& program,
                           const AsideRollback& r) {
  return "the update journal " + journal.string() + " cannot be read (" + fault +
         "), so an interrupted update may have left " + program.string() + " part old, part new: " +
         rollbackText(r, program);
}

}  // namespace

Recovery finishInterruptedReplacement(const fs::path& leftovers, const fs::path& program) {
  const fs::path file = journalOf(leftovers);
  const JournalRead read = readReplacementJournal(file, program);
  switch (read.kind) {
    case JournalRead::Kind::missing: return {};
    case JournalRead::Kind::usable: return {settle(read.journal, leftovers), std::nullopt};
    case JournalRead::Kind::refused: return {false, refusedText(file, read.fault)};
    case JournalRead::Kind::unreadable: break;
  }
  // Kept: without it nothing tells which files are new. What the names beside them tell is used.
  const AsideRollback rolledBack = rollBackFromAsides(program, readLeftovers(leftovers));
  return {false, unreadableText(file, read.fault, program, rolledBack)};
}

std::optional<std::string> finishInterruptedUpdate(const fs::path& dataDir, const fs::path& program) {
  try {
    if (!entryExists(dataDir / kReplacementJournalFile)) return std::nullopt;
    const auto lock = StoreLock::tryAcquire(ComponentStore(dataDir, ComponentTable{}).lockPath());
    if (lock) return finishInterruptedReplacement(dataDir / kUpdateLeftoversFile, program).problem;
  } catch (const std::exception&) {
    // The next start tries again; a start never fails for it.
  }
  return std::nullopt;
}

namespace {

// Whether a listed name may go from the list: deleted now, or already gone.
bool removeLeftover(const fs::path& root, const fs::path& p) {
  std::error_code ec;
  const fs::path parent = fs::weakly_canonical(p.parent_path(), ec);
  const auto name = besideName(p);
  if (ec || !isBelowOrAt(parent, root) || !name || !name->aside) return false;
  if (name->pid == ownPid()) return false;  // this process may still run from it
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
