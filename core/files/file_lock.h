// An exclusive advisory lock on a lock file, held for the owner's lifetime. It excludes other
// processes and other threads of this process alike (an open-file-description lock).
#pragma once

#include <filesystem>

#include "core/files/unique_fd.h"

namespace ks {

class FileLock {
 public:
  // Waits until the lock is held; the file is made when missing. A file that cannot be opened or
  // locked throws std::filesystem::filesystem_error.
  explicit FileLock(const std::filesystem::path& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  UniqueFd fd_;
};

}  // namespace ks
