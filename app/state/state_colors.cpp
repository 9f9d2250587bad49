#include "app/state/state_colors.h"

#include <cmath>
#include <map>

namespace ks::app {

ksui::Color unitColorOr(const std::string& kind, ksui::Color fallback) {
  static const std::map<std::string, uint32_t> bright = {
      {"cpu", 0x4FC3F7}, {"gpu", 0xB388FF}, {"npu", 0x69F0AE}, {"dgpu", 0xB388FF}, {"igpu", 0xFFB74D}};
  auto it = bright.find(kind);
  return it == bright.end() ? fallback : ksui::Color::rgb(it->second);
}

ksui::Color lerpColor(ksui::Color a, ksui::Color b, double t) {
  auto mix = [t](uint8_t x, uint8_t y) { return uint8_t(std::lround(x + (double(y) - x) * t)); };
  return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

}  // namespace ks::app
