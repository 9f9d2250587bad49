// Writing files into a test tree and taking a snapshot of one, to show that a folder is unchanged.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace kst {

inline void writeText(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Every entry below `root` by relative path: files by content, links by target, folders as "/".
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    std::string& v = out[e.path().lexically_relative(root).string()];
    if (e.is_symlink()) {
      v = "-> " + std::filesystem::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      v = "/";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      v = s.str();
    }
  }
  return out;
}

}  // namespace kst
