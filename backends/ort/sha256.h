// SHA-256 of byte strings and files, as lower-case hex text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kssha {

struct Sha256 {
  uint32_t h[8];
  uint64_t total = 0;
  unsigned char buffer[64];
  uint64_t fill = 0;

  Sha256() { reset(); }
  void reset();
  void update(const void* data, size_t n);
  void block(const unsigned char* p);
  // Finalises the context; it is not used again afterwards.
  std::string hex();
  // The raw 32-byte digest; finalises like hex().
  void digest(unsigned char out[32]);
};

std::string hex(const std::string& bytes);

// Hex digest of the file's bytes, or empty text when it cannot be opened or read.
std::string file_hex(const char* path);

}  // namespace kssha
