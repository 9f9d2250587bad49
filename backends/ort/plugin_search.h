// File-system searches and message scrubbing used while looking for provider plugins.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ks_ort {

// First entry named `name` below `root`, at most `max_depth` levels down (0 = directly in root); empty when none.
std::filesystem::path find_file(const std::filesystem::path& root, const std::string& name, int max_depth);

// Sub-folders of `dir` whose names begin with `prefix`, ascending.
std::vector<std::filesystem::path> glob_dirs(const std::filesystem::path& dir, const std::string& prefix);

// `message` with the library's path, and every other absolute path, reduced to its last component.
std::string basenames_only(const std::string& message, const std::filesystem::path& lib_path);

}  // namespace ks_ort
