// The store lock: one lock file per data folder that keeps runs, downloads, updates and removal of
// downloaded files apart, between processes and between the threads of one process. It never waits.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace ks {

// The lock file could not be used for a reason other than another holder (a folder in its place, a
// read-only store): its text names the path and the system's reason.
class StoreLockError : public std::system_error {
 public:
  StoreLockError(std::error_code code, const std::filesystem::path& path)
      : std::system_error(code, "cannot lock " + path.string()), path_(path) {}
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class StoreLock {
 public:
  // A whole-file POSIX write lock (fcntl F_SETLK) on the file, created when absent (and its folders).
  // None when another process or another attempt of this process holds it, or on any file-system
  // failure. The descriptor is close-on-exec, so children never inherit the lock.
  static std::optional<StoreLock> tryAcquire(const std::filesystem::path& path);
  // As tryAcquire, but none only when the lock is held; any other failure raises StoreLockError.
  static std::optional<StoreLock> acquire(const std::filesystem::path& path);

  StoreLock(StoreLock&& other) noexcept;
  StoreLock& operator=(StoreLock&& other) noexcept;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  // Releases when still held; a failure to unlock is dropped here.
  ~StoreLock();

  // Unlocks, closes and forgets the path; an unlock failure still closes and forgets, then throws.
  void release();

  const std::filesystem::path& path() const { return path_; }
  bool held() const { return fd_ >= 0; }

 private:
  StoreLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace ks
