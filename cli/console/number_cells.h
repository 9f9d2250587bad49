// Number cells and alignment of the console tables.
#pragma once

#include <string>

#include "core/json/json.h"

namespace ks {

// A number with `prec` decimals (exact, half to even; "," groups with `group`), padded on the left to
// `width`. A truth value counts as 1 or 0; NaN, an infinity and anything else is "—".
std::string fmt(const Json& value, int prec = 2, int width = 0, bool group = false);
// Python's str() of the value padded on the left / right to `width`; never cut.
std::string rjust(const Json& value, int width);
std::string ljust(const Json& value, int width);
// Text padded with blanks to `width` characters (code points), never cut.
std::string padLeft(const std::string& text, int width);
std::string padRight(const std::string& text, int width);
// Number of code points of UTF-8 text.
size_t textLength(const std::string& text);

}  // namespace ks
