/*
 * Works byte by byte with fixed ASCII sets, so UTF-8 characters outside ASCII pass through case
 * changes and trimming unchanged.
 */
#include "core/encoding/ascii_text.h"

namespace ks {

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string_view trimView(std::string_view s) {
  const size_t a = s.find_first_not_of(kAsciiSpace);
  // Empty or all white space: the empty view still points into s, at its end.
  if (a == std::string_view::npos) return s.substr(s.size());
  return s.substr(a, s.find_last_not_of(kAsciiSpace) - a + 1);
}

std::string trim(std::string_view s) { return std::string(trimView(s)); }

std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    // Without another separator the rest is the last piece, so "a," ends with an empty one.
    parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace ks
