/*
 * Keeps the seed as Base64 text and replaces it as a whole. writeSeed creates a temporary file
 * beside the target, restricts it, writes and syncs it, then renames it, so a failure before the
 * rename leaves the old seed in place. readSeed gives nothing for an absent or unusable seed but
 * throws when an existing file cannot be read, so the two cases stay apart for the caller.
 */
#include "engine/platform/install_key_store.h"

#include "core/encoding/ascii_text.h"
#include "core/encoding/base64.h"
#include "core/files/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/platform/text_file.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked, so each round resumes at done: if 30 of 44 bytes are
    // taken, the next round offers 14.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A signal came before any byte was written, so the same span is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

PermissionOutcome restrictToOwner(int fd, const std::string&) {
  // Works on the descriptor, so it changes the file that was opened, whatever the path names by
  // now; the umask plays no part in fchmod.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return {errno, std::strerror(errno)};
  return {};
}

FileInstallKeyStore::FileInstallKeyStore(std::string path, PermissionStep step)
    : path_(std::move(path)), permissionStep_(std::move(step)) {}

std::optional<InstallSeed> FileInstallKeyStore::readSeed() const {
  if (!fs::exists(path_)) return std::nullopt;
  FileBytes file = readWholeFile(path_);
  if (!file.bytes) {
    throw fs::filesystem_error(file.opened ? "cannot read the install key file" : "cannot open the install key file",
                               path_, file.error);
  }
  // Trimming lets a file that ends in a newline still decode.
  auto bytes = base64Decode(trim(*file.bytes));
  if (!bytes || bytes->size() != 32) return std::nullopt;
  InstallSeed seed;
  std::memcpy(seed.data(), bytes->data(), 32);
  return seed;
}

void FileInstallKeyStore::writeSeed(const InstallSeed& seed) const {
  const fs::path target(path_);
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  const std::string tmp = path_ + ".tmp";
  // A file left by an interrupted write would make the O_EXCL open below fail, so it is removed
  // first; finding none is the normal case.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
    throw fs::filesystem_error("cannot replace the install key file", tmp, lastError());
  }
  // Owner-only from its creation: the mode is given to open, so the file is never readable by others.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) throw fs::filesystem_error("cannot create the install key file", tmp, lastError());
  // Callers pass lastError() as an argument, so errno is read before close and unlink can change
  // it. The lambda always throws, so no step runs after a failed one.
  auto fail = [&](const std::string& what, std::error_code ec) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw fs::filesystem_error(what, tmp, ec);
  };
  // The umask can only have narrowed the mode; the step makes it exactly 0600.
  PermissionOutcome step = permissionStep_(fd, tmp);
  if (step.exitCode != 0) {
    fail("cannot restrict the install key file to 0600: " + step.errorOutput,
         std::make_error_code(std::errc::operation_not_permitted));
  }
  if (!writeAll(fd, base64Encode(seed.data(), seed.size()))) fail("cannot write the install key file", lastError());
  // The bytes must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) fail("cannot write the install key file", lastError());
  // On Linux the descriptor is released even when close reports an error, so fail, which would
  // close it again, is not used here.
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    throw fs::filesystem_error("cannot write the install key file", tmp, lastError());
  }
  // The temporary file is in the target's own folder, so the rename normally stays within one file
  // system and swaps the files in a single step.
  if (::rename(tmp.c_str(), path_.c_str()) != 0) {
    std::error_code ec = lastError();
    ::unlink(tmp.c_str());
    throw fs::filesystem_error("cannot replace the install key file", tmp, path_, ec);
  }
}

}  // namespace ks
