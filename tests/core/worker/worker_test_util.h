// Temporary data folders and a look at the process table for the worker tests.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace ks::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ks_worker_XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string readProcFile(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// Process ids whose command line mentions the marker; zombies count too, since /proc still lists them.
inline std::vector<int> processesMentioning(const std::string& marker) {
  std::vector<int> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* e = ::readdir(proc)) {
    const std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end while it is read: a failed read reads as empty.
    const std::string cmdline = readProcFile("/proc/" + name + "/cmdline");
    const std::string statLine = readProcFile("/proc/" + name + "/stat");
    // A zombie has an empty command line: count every zombie child of this process.
    const size_t close = statLine.rfind(") ");
    bool zombieChild = false;
    if (close != std::string::npos && statLine.size() > close + 4 && statLine[close + 2] == 'Z') {
      zombieChild = std::atoi(statLine.c_str() + close + 4) == static_cast<int>(::getpid());
    }
    if (cmdline.find(marker) != std::string::npos || zombieChild) {
      found.push_back(std::stoi(name));
    }
  }
  ::closedir(proc);
  return found;
}

// Files left in a folder (none when it does not exist).
inline std::vector<std::string> filesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  return names;
}

}  // namespace ks::testing
