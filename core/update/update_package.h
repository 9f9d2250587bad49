// The downloaded update package: its file name, unpacking it with the system's tar, and the
// checks of what came out before anything is moved into the program's folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ks {

// The last path segment of the package address (query and fragment cut off) as a safe file name:
// characters other than letters, digits, ".", "-" and "_" become "_"; an empty segment or one
// made of dots only becomes "update-package".
std::string packageFileName(std::string_view url);

struct UnpackResult {
  bool ok = false;
  std::string errorOutput;  // what tar wrote to its standard error
};

// tar -xf <package> -C <folder> without owners or stored permissions, started from an argument
// list. The folder must exist.
UnpackResult unpackPackage(const std::filesystem::path& package, const std::filesystem::path& folder);

// The one folder directly inside `unpacked`, when there is exactly one and below it are only
// regular files, folders and symbolic links that are relative and resolve inside it; none otherwise.
std::optional<std::filesystem::path> singleTopFolder(const std::filesystem::path& unpacked);

}  // namespace ks
