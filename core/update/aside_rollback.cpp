#include "core/update/aside_rollback.h"

#include <sys/stat.h>

#include <set>
#include <system_error>

#include "core/update/program_folder.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

struct Found {
  std::vector<BesideName> asides, copies;
  std::set<std::string> pids, folderPids;
  std::error_code error;  // the listing stopped
};

// The entries named beside another below `program`, links not followed, listed ones left out.
Found findBeside(const fs::path& program, const std::vector<std::string>& listed) {
  const std::set<std::string> skip(listed.begin(), listed.end());
  Found out;
  fs::recursive_directory_iterator it(program, out.error), end;
  for (; !out.error && it != end; it.increment(out.error)) {
    const auto name = besideName(it->path());
    if (!name || skip.count(it->path().string())) continue;
    std::error_code ec;
    if (fs::is_directory(it->symlink_status(ec))) {
      out.folderPids.insert(name->pid);
      continue;
    }
    (name->aside ? out.asides : out.copies).push_back(*name);
    out.pids.insert(name->pid);
  }
  return out;
}

bool sameEntry(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// An old entry back under its name. Still a second name of what is there: that was never swapped.
void putBack(const BesideName& old) {
  if (sameEntry(old.path, old.dest)) {
    fs::remove(old.path);
  } else {
    fs::rename(old.path, old.dest);
  }
}

}  // namespace

AsideRollback rollBackFromAsides(const fs::path& program, const std::vector<std::string>& listed) {
  const Found found = findBeside(program, listed);
  if (found.error) return {AsideRollback::Kind::failed, found.error.message()};
  if (found.pids.empty()) return {};
  if (found.pids.size() > 1 || found.folderPids.count(*found.pids.begin())) return {AsideRollback::Kind::uncertain, {}};
  try {
    for (const auto& old : found.asides) putBack(old);
    for (const auto& copy : found.copies) fs::remove(copy.path);
  } catch (const std::system_error& e) {
    return {AsideRollback::Kind::failed, e.code().message()};
  }
  return {AsideRollback::Kind::done, {}};
}

}  // namespace ks
