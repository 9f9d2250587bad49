/*
 * Reads files through one raw read loop, whose outcome the two wrappers turn into their own
 * answer: an exception or an empty optional. The bytes are handed over only once the end was
 * reached, so a partly read file does not pass for a whole one.
 */
#include "core/files/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/unique_fd.h"

namespace ks {

FileBytes readWholeFile(const std::filesystem::path& path) {
  FileBytes out;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    out.error = std::error_code(errno, std::generic_category());
    return out;
  }
  out.opened = true;
  std::string bytes;
  // A regular file says its size: one allocation instead of a doubling string (pseudo-files say 0).
  struct stat st {};
  // The size is only a hint: the loop still runs until read returns 0, so a file that grows or
  // shrinks meanwhile does no harm.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.error = std::error_code(errno, std::generic_category());
      return out;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  out.bytes = std::move(bytes);
  return out;
}

std::string readTextFile(const std::filesystem::path& path) {
  FileBytes file = readWholeFile(path);
  if (!file.bytes) throw std::filesystem::filesystem_error("cannot read", path, file.error);
  return std::move(*file.bytes);
}

std::optional<Json> tryReadJson(const std::filesystem::path& path) {
  try {
    std::error_code ec;
    // Checked before opening, since opening or reading a pipe or device could block.
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    return Json::parse(readTextFile(path));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace ks
