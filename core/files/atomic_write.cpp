/*
 * Replaces a file through a temporary in the same directory, which keeps the rename within one
 * file system. The order matters: the data is flushed before the rename, so a crash cannot leave
 * the final name on half-written text, and the directory is flushed after it. A failure up to and
 * including the rename removes the temporary and rethrows.
 */
#include "core/files/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "core/files/unique_fd.h"

namespace ks {
namespace fs = std::filesystem;

namespace {

// The process id in the temporary's name separates processes; this counter separates threads and
// successive calls within one.
std::atomic<unsigned long> g_counter{0};

[[noreturn]] void fail(int err, const std::string& what, const fs::path& file) {
  throw std::system_error(err, std::generic_category(), what + " " + file.string());
}

}  // namespace

void sweepAtomicLeftovers(const fs::path& path, std::chrono::seconds maxAge) {
  std::error_code ec;
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const std::string prefix = path.filename().string() + ".tmp";
  auto cutoff = fs::file_time_type::clock::now() - maxAge;
  // An error while listing ends the sweep quietly, and an error on one entry just skips that
  // entry.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // For "a.json" this accepts "a.json.tmp" and "a.json.tmp.12.0" but leaves "a.json.tmpx" alone.
    if (name.size() != prefix.size() && name[prefix.size()] != '.') continue;
    std::error_code ec2;
    if (!it->is_regular_file(ec2) || ec2) continue;
    auto t = it->last_write_time(ec2);
    // A recent temporary may belong to a writer still at work, so it stays.
    if (ec2 || t >= cutoff) continue;
    fs::remove(it->path(), ec2);
  }
}

void atomicWrite(const fs::path& path, std::string_view text) {
  sweepAtomicLeftovers(path);
  fs::path tmp = path;
  tmp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(g_counter.fetch_add(1));
  try {
    UniqueFd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!f) fail(errno, "cannot create", tmp);
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      // A write may take fewer bytes than asked, so the loop advances by what was taken. Empty
      // text skips the loop and yields an empty file.
      ssize_t n = ::write(f.get(), p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail(errno, "cannot write", tmp);
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    if (::fsync(f.get()) != 0) fail(errno, "cannot flush", tmp);
    // Released before closing, so the destructor cannot close the same number again after another
    // thread has been given it.
    if (::close(f.release()) != 0) fail(errno, "cannot close", tmp);
    if (::rename(tmp.c_str(), path.c_str()) != 0) fail(errno, "cannot replace", path);
  } catch (...) {
    std::error_code ec;
    fs::remove(tmp, ec);  // ours alone, so nobody else can be relying on it
    throw;
  }
  // Make the rename itself durable; a failure here leaves the new file in place, so it is ignored.
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd) ::fsync(dfd.get());
}

}  // namespace ks
