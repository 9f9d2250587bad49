// Reading the small JSON files of the outbox.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/json/json.h"

namespace ks {

// The whole file; throws std::filesystem::filesystem_error naming it when it cannot be read.
std::string readTextFile(const std::filesystem::path& path);
// The decoded file, or nothing when it is missing, unreadable or not valid JSON. Never fails.
std::optional<Json> tryReadJson(const std::filesystem::path& path);

}  // namespace ks
