/*
 * Reads whole files as unchanged bytes, with a strict reader that throws and a lenient JSON reader
 * that wraps it and turns every standard exception into nothing.
 */
#include "core/sharing/sharing_files.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace ks {

std::string readTextFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::filesystem::filesystem_error("cannot read", path, std::error_code(errno, std::generic_category()));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    throw std::filesystem::filesystem_error("cannot read", path, std::make_error_code(std::errc::io_error));
  }
  return text.str();
}

std::optional<Json> tryReadJson(const std::filesystem::path& path) {
  try {
    std::error_code ec;
    // With the error code argument a missing path or a folder is answered here without an
    // exception.
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    return Json::parse(readTextFile(path));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace ks
