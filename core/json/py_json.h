// JSON text written byte for byte as Python's json.dumps writes it.
#pragma once

#include <optional>
#include <string>

#include "core/json/json.h"

namespace ks {

struct PyJsonOptions {
  std::optional<int> indent;                 // absent: one line
  std::optional<std::string> itemSeparator;  // default ", " without indent, "," with it
  std::string keySeparator = ": ";
  bool sortKeys = false;
};

std::string pyJsonDumps(const Json& value, const PyJsonOptions& options = {});
inline std::string pyJsonDumps(const Json& value, int indent) {
  PyJsonOptions o;
  o.indent = indent;
  return pyJsonDumps(value, o);
}
// Sorted, compact, ASCII: the input of content digests.
std::string canonicalJson(const Json& value);
// Python's repr of a float as its JSON writer prints it (NaN, Infinity, -Infinity for non-finite).
std::string pyFloatRepr(double x);
// Appends a quoted string with Python's ASCII escapes.
void pyWriteString(std::string& out, const std::string& text);
// Python's truth test.
bool truthy(const Json& value);

}  // namespace ks
