// Plain value types of the view layer: colours, sizes, offsets, rectangles and edge insets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ksui {

// An sRGB colour with 8-bit channels; alpha 255 is opaque.
struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Color&) const = default;
  // "#RRGGBB" or "#AARRGGBB"; nullopt on anything else.
  static std::optional<Color> parse(std::string_view hex);
  static Color rgb(uint32_t rgb) { return {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255}; }
  Color withAlpha(uint8_t alpha) const { return {r, g, b, alpha}; }
  std::string hex() const;  // "#RRGGBB", alpha dropped
};

// a blended toward b by t (clamped to 0..1), each channel rounded, halves away from zero.
Color mix(Color a, Color b, double t);

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Offset {
  double x = 0, y = 0;
  bool operator==(const Offset&) const = default;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
  bool contains(Offset p) const { return p.x >= x && p.x < right() && p.y >= y && p.y < bottom(); }
};

struct Edges {
  double left = 0, top = 0, right = 0, bottom = 0;
  static Edges all(double v) { return {v, v, v, v}; }
  static Edges symmetric(double horizontal, double vertical) { return {horizontal, vertical, horizontal, vertical}; }
  double horizontal() const { return left + right; }
  double vertical() const { return top + bottom; }
};

}  // namespace ksui
