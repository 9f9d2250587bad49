// Our own streaming reader of gzip-compressed ustar archives: regular files and folders only, nothing
// written outside the target folder, the archive never held in memory.
#pragma once

#include <filesystem>
#include <stdexcept>

namespace ks {

class TarFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TarReader {
  // Extracts into `folder` (created with its parents). Throws TarFormatError ("tar path leaves its
  // folder: <name>", "unsupported tar entry type <n>: <name>", "truncated tar") or GzipFormatError;
  // file-system failures propagate.
  static void extractGz(const std::filesystem::path& archive, const std::filesystem::path& folder);
};

}  // namespace ks
