/*
 * Takes a blocking exclusive lock on a whole file and ties it to the descriptor member.
 */
#include "core/files/file_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ks {

FileLock::FileLock(const std::filesystem::path& path) {
  // A write lock needs a descriptor open for writing.
  fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd_) {
    throw std::filesystem::filesystem_error("cannot open lock file", path, std::error_code(errno, std::system_category()));
  }
  // Zeroed start and length cover the file however far it grows; this lock kind also requires a
  // zero l_pid.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  while (::fcntl(fd_.get(), F_OFD_SETLKW, &whole) != 0) {
    if (errno == EINTR) continue;
    // Saved first, because closing the descriptor may overwrite errno.
    const int e = errno;
    fd_.reset();
    throw std::filesystem::filesystem_error("cannot lock", path, std::error_code(e, std::system_category()));
  }
}

// Closing the last descriptor of the description releases the lock.
FileLock::~FileLock() = default;

}  // namespace ks
