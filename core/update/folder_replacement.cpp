#include "core/update/folder_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "core/json/json.h"
#include "core/results/atomic_write.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

struct Move {
  fs::path from, to;
};

[[noreturn]] void fail(const std::string& what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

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

void writeLeftovers(const fs::path& file, const std::vector<std::string>& paths) {
  Json list = Json::array();
  for (const auto& p : paths) list.push_back(p);
  fs::create_directories(file.parent_path());
  atomicWrite(file, list.dump() + "\n");
}

void copyFileContent(const fs::path& from, const fs::path& to) {
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) fail("cannot open", from);
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) fail("cannot read", from);
  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777)};
  if (out.fd < 0) fail("cannot create", to);
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot read", from);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) fail("cannot write", to);
      done += w;
    }
  }
  if (::fchmod(out.fd, st.st_mode & 07777) != 0 || ::fsync(out.fd) != 0) fail("cannot write", to);
}

// Every entry of the tree, parents before their contents, links not followed, in name order.
std::vector<fs::path> listTree(const fs::path& root) {
  std::vector<fs::path> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) entries.push_back(e.path());
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A failed undo goes on with the rest; what it could not move back stays where it is.
void undo(const std::vector<Move>& moves, const EntryMover& move) {
  for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
    try {
      move(it->to, it->from);
    } catch (const std::system_error&) {
    }
  }
}

// Moves the entries; on a file-system failure undoes what was moved and raises the failure.
void moveAll(const fs::path& unpacked, const fs::path& install, const std::vector<fs::path>& entries,
             const EntryMover& move) {
  std::vector<Move> moves;
  try {
    for (const auto& entry : entries) {
      const fs::path dest = install / entry.lexically_relative(unpacked);
      if (fs::is_directory(fs::symlink_status(entry))) {
        fs::create_directories(dest);
        continue;
      }
      if (entryExists(dest)) {
        const fs::path aside = dest.string() + ownSuffix();
        move(dest, aside);
        moves.push_back({dest, aside});
      }
      fs::create_directories(dest.parent_path());
      move(entry, dest);
      moves.push_back({entry, dest});
    }
  } catch (const std::system_error&) {
    undo(moves, move);
    throw;
  }
}

}  // namespace

std::vector<std::string> readLeftovers(const fs::path& leftovers) {
  std::ifstream in(leftovers, std::ios::binary);
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  try {
    const Json list = Json::parse(text);
    if (!list.isArray()) return {};
    for (const auto& p : list.asArray()) {
      if (p.isString()) out.push_back(p.asString());
    }
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

void copyThenRename(const fs::path& from, const fs::path& to) {
  const fs::path temp = to.string() + ".new-" + std::to_string(::getpid());
  std::error_code ignored;
  fs::remove(temp, ignored);
  try {
    if (fs::is_symlink(fs::symlink_status(from))) {
      fs::create_symlink(fs::read_symlink(from), temp);
    } else {
      copyFileContent(from, temp);
    }
    fs::rename(temp, to);
  } catch (...) {
    fs::remove(temp, ignored);
    throw;
  }
  Fd dir{::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);
}

void moveEntry(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return;
  if (ec != std::errc::cross_device_link) throw fs::filesystem_error("cannot move", from, to, ec);
  copyThenRename(from, to);
  fs::remove(from);
}

void replaceFolderContents(const fs::path& unpacked, const fs::path& install, const fs::path& leftovers,
                           const EntryMover& move) {
  const std::vector<fs::path> entries = listTree(unpacked);
  const std::vector<std::string> before = readLeftovers(leftovers);
  std::vector<std::string> planned = before;
  for (const auto& entry : entries) {
    const fs::path dest = install / entry.lexically_relative(unpacked);
    if (!fs::is_directory(fs::symlink_status(entry)) && entryExists(dest)) planned.push_back(dest.string() + ownSuffix());
  }
  writeLeftovers(leftovers, planned);
  try {
    moveAll(unpacked, install, entries, move ? move : EntryMover(moveEntry));
  } catch (const std::system_error&) {
    // Nothing this call moved aside may be cleaned up: restored files are back, stranded ones are
    // the only copy of the old program.
    try {
      writeLeftovers(leftovers, before);
    } catch (const std::system_error&) {
    }
    throw;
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
