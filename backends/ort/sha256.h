// SHA-256 of byte strings and files, as lower-case hex text, over the shared C source.
#pragma once

#include <cstddef>
#include <string>

#include "backends/common/sha256.h"

namespace kssha {

struct Sha256 {
  kssha256_state state;

  Sha256() { kssha256_init(&state); }
  void update(const void* data, size_t n) { kssha256_feed(&state, data, n); }
  // Finalises the context; it is not used again afterwards.
  std::string hex();
  // The raw 32-byte digest; finalises like hex().
  void digest(unsigned char out[32]) { kssha256_digest(&state, out); }
};

std::string hex(const std::string& bytes);

// Hex digest of the file's bytes, or empty text when it cannot be opened or read.
std::string file_hex(const char* path);

}  // namespace kssha
