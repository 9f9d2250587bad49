#include "core/components/store_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>

namespace ks {

namespace fs = std::filesystem;

namespace {

// Paths this process holds or is taking. Closing any descriptor of a file drops every POSIX lock the
// process has on it, so a second attempt must never get as far as opening the file.
std::mutex& heldMutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& heldPaths() {
  static std::set<std::string> s;
  return s;
}

bool markHeld(const std::string& key) {
  std::lock_guard<std::mutex> g(heldMutex());
  return heldPaths().insert(key).second;
}

void forget(const std::string& key) {
  std::lock_guard<std::mutex> g(heldMutex());
  heldPaths().erase(key);
}

std::string keyOf(const fs::path& path) { return fs::absolute(path).lexically_normal().string(); }

int lockWhole(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  return ::fcntl(fd, F_SETLK, &fl);
}

}  // namespace

std::optional<StoreLock> StoreLock::acquire(const fs::path& path) {
  const std::string key = keyOf(path);
  if (!markHeld(key)) return std::nullopt;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const int fd = ec ? -1 : ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 && !ec) ec = std::error_code(errno, std::generic_category());
  if (fd >= 0) {
    if (lockWhole(fd, F_WRLCK) == 0) return StoreLock(fd, fs::path(key));
    const int err = errno;
    ::close(fd);
    // Only these say another process has it; anything else is a lock that cannot work here.
    if (err != EACCES && err != EAGAIN) ec = std::error_code(err, std::generic_category());
  }
  forget(key);
  if (ec) throw StoreLockError(ec, path);
  return std::nullopt;
}

std::optional<StoreLock> StoreLock::tryAcquire(const fs::path& path) {
  try {
    return acquire(path);
  } catch (const StoreLockError&) {
    return std::nullopt;
  }
}

StoreLock::StoreLock(StoreLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

StoreLock& StoreLock::operator=(StoreLock&& other) noexcept {
  if (this != &other) {
    try {
      release();
    } catch (...) {
    }
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

StoreLock::~StoreLock() {
  try {
    release();
  } catch (...) {
  }
}

void StoreLock::release() {
  if (fd_ < 0) return;
  const int unlocked = lockWhole(fd_, F_UNLCK);
  const int err = errno;
  ::close(fd_);
  fd_ = -1;
  forget(path_.string());
  if (unlocked != 0) throw std::system_error(err, std::generic_category(), "cannot unlock " + path_.string());
}

}  // namespace ks
