/*
 * Wraps writing, comparing and deleting paths, split by how file-system failures surface: the
 * atomic write, deletePath and makeStoreFolder throw, while fileHoldsBytes, pathExists and
 * tryDelete turn them into false or silence. The atomic write fills and flushes a temporary beside
 * the target before renaming it, so the target is untouched until the new bytes are complete.
 */
#include "core/files/store_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/files/unique_fd.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int err) {
  throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// Continues after a partial write from the first unwritten byte and retries an interrupted call at
// the same place.
void writeAll(int fd, std::string_view bytes, const fs::path& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot write", path, errno);
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void writeStoreFileAtomic(const fs::path& path, std::string_view bytes) {
  const fs::path tmp = path.string() + ".tmp." + std::to_string(::getpid());
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) fail("cannot create", tmp, errno);
  try {
    writeAll(fd.get(), bytes, tmp);
    if (::fsync(fd.get()) != 0) fail("cannot flush", tmp, errno);
    if (::close(fd.release()) != 0) fail("cannot close", tmp, errno);
    fs::rename(tmp, path);
  } catch (...) {
    // Closes the descriptor if the failure came before the release above; otherwise this does
    // nothing.
    fd.reset();
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw;
  }
}

bool fileHoldsBytes(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  // Comparing sizes first avoids reading a file that cannot match.
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) != bytes.size() || ec) return false;
  std::ifstream in(path, std::ios::binary);
  std::string have(bytes.size(), '\0');
  // A file that failed to open makes the read fail too, even when zero bytes are expected.
  return in.read(have.data(), static_cast<std::streamsize>(have.size())) && have == bytes;
}

void deletePath(const fs::path& path) {
  // The status is that of the link itself, so a link to a folder is removed as a link and its
  // target survives.
  const fs::file_status st = fs::symlink_status(path);
  if (st.type() == fs::file_type::not_found) return;
  if (st.type() == fs::file_type::directory)
    fs::remove_all(path);
  else
    fs::remove(path);
}

// A failure may leave part of the tree behind without the caller hearing of it.
void tryDelete(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

void makeStoreFolder(const fs::path& folder) {
  std::error_code ec;
  // A folder that already exists is no error.
  fs::create_directories(folder, ec);
  if (ec) throw fs::filesystem_error("cannot create the component store folder", folder, ec);
}

bool pathExists(const fs::path& path) {
  std::error_code ec;
  // A path whose status cannot be read counts as absent.
  return fs::exists(path, ec);
}

bool isDiskFull(const std::error_code& code) {
  // The helpers above raise errno values in the generic category, while the standard library may
  // report them in the system one, so both are accepted.
  return code.value() == ENOSPC && (code.category() == std::generic_category() || code.category() == std::system_category());
}

}  // namespace ks
