/*
 * Converts colours to and from hex text and blends them channel by channel.
 */
#include "ui/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ksui {

namespace {
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<Color> Color::parse(std::string_view hex) {
  if (hex.empty() || hex[0] != '#' || (hex.size() != 7 && hex.size() != 9)) return std::nullopt;
  // Order is alpha, red, green, blue. Six digits keep alpha at 255 and shift by one slot:
  // "#102030" puts 16, 32 and 48 in slots 1 to 3.
  uint8_t bytes[4] = {255, 0, 0, 0};
  size_t n = (hex.size() - 1) / 2;
  for (size_t i = 0; i < n; ++i) {
    int hi = hexDigit(hex[1 + 2 * i]), lo = hexDigit(hex[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i + (n == 3 ? 1 : 0)] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return Color{bytes[1], bytes[2], bytes[3], bytes[0]};
}

std::string Color::hex() const {
  // Seven characters and the terminating zero.
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", r, g, b);
  return buf;
}

Color mix(Color a, Color b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  auto blend = [t](uint8_t x, uint8_t y) {
    // The difference is taken in double because it may be negative: 200 toward 100 at 0.25 gives
    // 175.
    return uint8_t(std::clamp(std::round(x + (double(y) - x) * t), 0.0, 255.0));
  };
  return {blend(a.r, b.r), blend(a.g, b.g), blend(a.b, b.b), blend(a.a, b.a)};
}

}  // namespace ksui
