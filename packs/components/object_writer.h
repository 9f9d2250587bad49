// Writing component objects: deterministic gzip (no name, no time stamp) of a file, or of a ustar tar
// of a folder's package files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kspack {

struct WrittenObject {
  std::string gzSha;
  int64_t gzSize = 0;
};

// Compresses the file (or the folder as a tar) into `object`, through a temporary file beside it.
WrittenObject writeObject(const std::filesystem::path& source, const std::filesystem::path& object);

// Digest and size of an object already written.
WrittenObject describeObject(const std::filesystem::path& object);

}  // namespace kspack
