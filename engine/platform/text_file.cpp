/*
 * Reads whole files as text and joins system paths to a root folder. The bytes pass the UTF-8
 * check before they are returned, so a caller gets valid text or nothing and cannot tell a missing
 * file from a malformed one.
 */
#include "engine/platform/text_file.h"

#include "core/files/whole_file.h"

namespace ks {

std::optional<std::string> readUtf8File(const std::string& path) {
  std::optional<std::string> out = readWholeFile(path).bytes;
  if (!out || !isValidUtf8(*out)) return std::nullopt;
  return out;
}

bool isValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    uint32_t cp;
    // C0 and C1 could only begin overlong forms of ASCII, so lead bytes start at C2.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (int k = 1; k < len; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    static const uint32_t minFor[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, surrogates and values past the Unicode range: E0 80 80 decodes to 0,
    // below the three-byte minimum of 0x800.
    if (cp < minFor[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string underRoot(const std::string& root, std::string_view systemPath) {
  if (root.empty() || root == "/") return std::string(systemPath);
  std::string r = root;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r + std::string(systemPath);
}

}  // namespace ks
