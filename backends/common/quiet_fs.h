// File-system questions that never throw, for code on the C side of the boundary.
#pragma once

#include <filesystem>
#include <system_error>

namespace ksfs {

// True when anything exists at the path, a dangling link included; an error while asking counts as absent.
inline bool exists_quietly(const std::filesystem::path& p) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::symlink_status(p, ec);
  return !ec && std::filesystem::exists(st);
}

}  // namespace ksfs
