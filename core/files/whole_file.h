// Reading a whole file: the bytes, or where and why reading stopped, so each caller keeps its own
// answer to a missing or unreadable file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/json/json.h"

namespace ks {

struct FileBytes {
  std::optional<std::string> bytes;  // nothing when the file could not be opened or read to its end
  bool opened = false;               // without bytes: false when opening failed, true when reading did
  std::error_code error;             // the system's reason when there are no bytes
};

// Reads until the end of the file (pseudo-files of unknown length included). Never throws but for
// lack of memory.
FileBytes readWholeFile(const std::filesystem::path& path);
// The whole file; throws std::filesystem::filesystem_error naming it when it cannot be read.
std::string readTextFile(const std::filesystem::path& path);
// The decoded file, or nothing when it is missing, unreadable or not valid JSON. Never fails.
std::optional<Json> tryReadJson(const std::filesystem::path& path);

}  // namespace ks
