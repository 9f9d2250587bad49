// Streaming gunzip of a file, every member to its end.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>

namespace ks {

class GzipFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Hands each decoded chunk to `sink`. A malformed or cut stream is a GzipFormatError with the
// decoder's description; a file that cannot be read is a std::filesystem::filesystem_error.
void gunzipFile(const std::filesystem::path& archive, const std::function<void(const char*, size_t)>& sink);

}  // namespace ks
