/*
 * Takes apart single header lines by moving positions over string views, without copying until a
 * field is returned. Status lines are read leniently, with 0 for an unreadable code, while a
 * content range must match its form to the last character.
 */
#include "core/http/answer_head.h"

#include <charconv>

#include "core/encoding/ascii_text.h"

namespace ks {

namespace {

// Where the run of ASCII digits that starts at `at` ends.
size_t digitsEnd(std::string_view s, size_t at) {
  while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
  return at;
}

// Digits from `at` on, then `sep`: the position after `sep`; npos for anything else.
size_t numberThen(std::string_view s, size_t at, char sep) {
  // Needs at least one digit and a separator after it; digits that run to the end of the text
  // fail.
  const size_t end = digitsEnd(s, at);
  return end > at && end < s.size() && s[end] == sep ? end + 1 : std::string_view::npos;
}

}  // namespace

std::optional<long> statusOf(std::string_view line) {
  if (!line.starts_with("HTTP/")) return std::nullopt;
  // In "HTTP/1.1 206" the space is at 8 and the code starts at 9. Without a space both searches
  // give npos.
  const size_t from = line.find_first_not_of(' ', line.find(' '));
  if (from == std::string_view::npos) return 0L;
  long code = 0;
  const bool read = std::from_chars(line.data() + from, line.data() + line.size(), code).ec == std::errc();
  return read ? code : 0L;
}

std::optional<HeadField> fieldOf(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Only the first colon splits, so "Host: a:80" gives "host" and "a:80".
  return HeadField{lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1))};
}

std::optional<int64_t> rangeStart(std::string_view v) {
  constexpr std::string_view unit = "bytes ";
  if (!v.starts_with(unit)) return std::nullopt;
  // For "bytes 100-199/500" lastAt is 10 and lengthAt is 14.
  const size_t lastAt = numberThen(v, unit.size(), '-');
  const size_t lengthAt = lastAt == std::string_view::npos ? lastAt : numberThen(v, lastAt, '/');
  if (lengthAt == std::string_view::npos) return std::nullopt;
  // An empty length needs its own test, because a digit scan that starts at the end also finishes
  // there.
  if (v.substr(lengthAt) != "*" && (lengthAt == v.size() || digitsEnd(v, lengthAt) != v.size())) return std::nullopt;
  int64_t first = 0;
  if (std::from_chars(v.data() + unit.size(), v.data() + lastAt - 1, first).ec != std::errc()) return std::nullopt;
  return first;
}

}  // namespace ks
