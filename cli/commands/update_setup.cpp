// The update command's wiring to this program: its build, its folder, the store lock and the
// package download.
#include "cli/commands/update_command.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "engine/native/native_library.h"

namespace ks {

namespace {

// Stand-in until the component store lands: an exclusive lock on <data>/store/lock.
struct LockFile {
  int fd = -1;
  ~LockFile() {
    if (fd >= 0) ::close(fd);
  }
};

std::shared_ptr<void> lockStore(const std::filesystem::path& dataDir) {
  std::filesystem::create_directories(dataDir / "store");
  auto lock = std::make_shared<LockFile>();
  lock->fd = ::open((dataDir / "store" / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock->fd < 0 || ::flock(lock->fd, LOCK_EX | LOCK_NB) != 0) return nullptr;
  return lock;
}

// Stand-in until the component fetcher lands.
void downloadPackage(const std::string&, int64_t, const std::filesystem::path&, const UpdateSetup::Progress&) {
  throw PackageDownloadFailure("this build cannot download updates yet.");
}

}  // namespace

UpdateSetup programUpdateSetup() {
  return {BuildConfig::current(), std::filesystem::path(bundleExecutable()).parent_path(), "", "", lockStore,
          downloadPackage};
}

}  // namespace ks
