// The downloadable objects of a slim build and the NVIDIA library pins, as built into the program.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/json/json.h"

namespace ks {

// One downloadable object: a gzip-compressed file ("file") or folder as a tar ("tar").
struct Component {
  std::string sha;  // of the unpacked content (sha256Dir for a folder)
  std::string kind;
  int64_t size = 0;
  int64_t gzSize = 0;
  std::string gzSha;  // of the compressed bytes

  // Its name on the download endpoint: named after the unpacked content.
  std::string objectName() const { return sha + ".gz"; }

  // Throws ComponentTableError naming the row and the key when a key is missing or mistyped.
  static Component fromJson(const Json& row);
  Json toJson() const;
};

class ComponentTableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ComponentTable {
  std::map<std::string, Component> components;                     // by sha
  std::map<std::string, std::map<std::string, std::string>> nvidia;  // platform -> file name -> sha
  std::string manifestBytes;
  std::string manifestSha;

  static ComponentTable fromJson(const Json& table, std::string manifestBytes);
  // The built-in table, parsed anew on each call.
  static ComponentTable compiled();

  // SHA-256 of the platform's sorted "name digest\n" lines; none without pins.
  std::optional<std::string> nvidiaListSha(const std::string& platform) const;
};

// Sizes as users see them: whole megabytes rounded up below 10^9 bytes, else gigabytes with one decimal.
std::string formatBytes(int64_t bytes);

}  // namespace ks
