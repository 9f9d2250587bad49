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

struct Named {
  BesideName name;
  bool folder = false;
};

// The entries named beside another below `program`, links not followed, listed ones left out. An
// old entry stands beside what replaced it, or beside its copy: alone, it is someone's own file.
Found findBeside(const fs::path& program, const std::vector<std::string>& listed) {
  const std::set<std::string> skip(listed.begin(), listed.end());
  std::set<fs::path> present;
  std::vector<Named> named;
  Found out;
  fs::recursive_directory_iterator it(program, out.error), end;
  for (; !out.error && it != end; it.increment(out.error)) {
    present.insert(it->path());
    const auto name = besideName(it->path());
    std::error_code ec;
    if (name && !skip.count(it->path().string())) named.push_back({*name, fs::is_directory(it->symlink_status(ec))});
  }
  for (const auto& [name, folder] : named) {
    if (name.aside && !present.count(name.dest) && !present.count(stagedName(name.dest, name.pid))) continue;
    (folder ? out.folderPids : out.pids).insert(name.pid);
    if (!folder) (name.aside ? out.asides : out.copies).push_back(name);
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
