/*
 * Wraps the C hashing functions for std::string; each 65-byte buffer has room for 64 hex digits
 * and a terminator, which the returned text leaves out.
 */
#include "backends/ort/sha256.h"

namespace kssha {

std::string Sha256::hex() {
  char out[65];
  kssha256_hex(&state, out);
  return std::string(out, 64);
}

std::string hex(const std::string& bytes) {
  Sha256 s;
  s.update(bytes.data(), bytes.size());
  return s.hex();
}

std::string file_hex(const char* path) {
  char out[65];
  return kssha256_file_hex(path, out) == 0 ? std::string(out, 64) : std::string();
}

}  // namespace kssha
