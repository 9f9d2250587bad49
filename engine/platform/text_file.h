// Reading small text files of the system (pseudo-files, ids) under an injectable root folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ks {

// The whole file when it can be read and is valid UTF-8; nothing on any failure.
std::optional<std::string> readUtf8File(const std::string& path);
bool isValidUtf8(std::string_view bytes);
// `root` joined with an absolute system path: ("/", "/proc/x") -> "/proc/x"; ("/tmp/r", "/proc/x") -> "/tmp/r/proc/x".
std::string underRoot(const std::string& root, std::string_view systemPath);

}  // namespace ks
