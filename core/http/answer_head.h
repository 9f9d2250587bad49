// The lines of an HTTP answer head, as libcurl hands them to a header callback. A head is outside
// text of any length: it is read with plain bounded scans, never with a regular expression, whose
// matcher recurses once per character.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ks {

struct HeadField {
  std::string name;  // lower-case
  std::string value;  // without white space at its ends
  bool operator==(const HeadField&) const = default;
};

// The status code of a status line ("HTTP/1.1 206 Partial Content"); none for any other line, 0 for
// a status line without a code.
std::optional<long> statusOf(std::string_view line);

// The field of a line "Name: value"; none for a line without a colon.
std::optional<HeadField> fieldOf(std::string_view line);

// The first byte position of a Content-Range value "bytes <first>-<last>/<length>", the length
// possibly "*"; none for any other form, or a position too large for a file.
std::optional<int64_t> rangeStart(std::string_view contentRange);

}  // namespace ks
