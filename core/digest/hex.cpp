/*
 * Turns bytes into lower-case hex, high digit first; the view overload forwards to the pointer
 * one.
 */
#include "core/digest/hex.h"

namespace ks {

std::string hexOf(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    // A byte of 0x3f gives '3' and then 'f'.
    s[2 * i] = digits[bytes[i] >> 4];
    s[2 * i + 1] = digits[bytes[i] & 0xf];
  }
  return s;
}

std::string hexOf(std::string_view bytes) {
  return hexOf(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace ks
