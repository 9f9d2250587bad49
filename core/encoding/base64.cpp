/*
 * Turns bytes into padded Base64 and back, moving three bytes at a time through a 24-bit number
 * cut into four 6-bit digits. Decoding is strict: one bad group gives no result at all, not a
 * partial one.
 */
#include "core/encoding/base64.h"

namespace ks {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64Encode(const uint8_t* p, size_t n) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need 8 characters.
  out.reserve((n + 2) / 3 * 4);
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = uint32_t{p[i]} << 16;
    if (i + 1 < n) v |= uint32_t{p[i + 1]} << 8;
    if (i + 2 < n) v |= p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    // Absent bytes stay zero in v and show as '=': "M" becomes "TQ==".
    out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::string base64Encode(std::string_view bytes) {
  return base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::optional<std::string> base64Decode(std::string_view t) {
  // Line breaks and spaces are not skipped. Empty text decodes to an empty string.
  if (t.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(t.size() / 4 * 3);
  for (size_t i = 0; i < t.size(); i += 4) {
    bool last = i + 4 == t.size();
    int a = sextet(t[i]), b = sextet(t[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    int pad = 0;
    // Padding counts only in the last group; any other '=' reaches sextet() and is rejected.
    if (last && t[i + 3] == '=') pad = t[i + 2] == '=' ? 2 : 1;
    int c = pad == 2 ? 0 : sextet(t[i + 2]);
    int d = pad >= 1 ? 0 : sextet(t[i + 3]);
    if (c < 0 || d < 0) return std::nullopt;
    uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
    // Padding must leave no stray bits behind.
    if ((pad == 2 && (v & 0xFFFF)) || (pad == 1 && (v & 0xFF))) return std::nullopt;
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

}  // namespace ks
