/*
 * Turns values into console cells and aligns them by code points instead of bytes, so that "—",
 * three bytes long, fills one column.
 */
#include "cli/console/number_cells.h"

#include <cmath>

#include "core/json/py_text.h"

namespace ks {

size_t textLength(const std::string& text) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx; counting the others gives one for each
  // character.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string padLeft(const std::string& text, int width) {
  size_t len = textLength(text);
  // The sign is tested before the cast, because a negative width would turn into a huge size_t.
  // Text already wide enough is returned whole.
  if (width <= 0 || len >= static_cast<size_t>(width)) return text;
  return std::string(width - len, ' ') + text;
}

std::string padRight(const std::string& text, int width) {
  size_t len = textLength(text);
  if (width <= 0 || len >= static_cast<size_t>(width)) return text;
  return text + std::string(width - len, ' ');
}

std::string fmt(const Json& value, int prec, int width, bool group) {
  double x;
  if (value.isBool())
    x = value.asBool() ? 1.0 : 0.0;
  else if (value.isNumber())
    x = value.asDouble();
  else
    x = NAN;
  // A figure that did not happen (or a text in its place) reads as the dash, never "nan".
  if (!std::isfinite(x)) return padLeft("\xE2\x80\x94", width);
  return padLeft(pyFixed(x, prec, group), width);
}

std::string rjust(const Json& value, int width) { return padLeft(pyStr(value), width); }
std::string ljust(const Json& value, int width) { return padRight(pyStr(value), width); }

}  // namespace ks
