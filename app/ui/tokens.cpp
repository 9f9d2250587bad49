/*
 * Holds the one shared palette and small helpers that blend colours, ease values and space out
 * letters. Unit kinds are looked up in a fixed table, with a neutral palette colour for unknown
 * ones. buildTheme copies palette colours into the theme and also leaves a pointer to the palette
 * there, which ks() follows.
 */
#include "app/ui/tokens.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

namespace ks::app {

namespace {
struct UnitPair { const char* kind; uint32_t color, fill; };
constexpr UnitPair kUnits[] = {{"cpu", 0x4FC3F7, 0x1D6AAE}, {"gpu", 0xB388FF, 0xB473DE}, {"npu", 0x69F0AE, 0x1FA05A},
                               {"dgpu", 0xB388FF, 0xB473DE}, {"igpu", 0xFFB74D, 0xD47A1E}};

// Kinds match exactly, including case; a missing or unknown kind gives null.
const UnitPair* unitOf(std::optional<std::string_view> kind) {
  if (!kind) return nullptr;
  for (const UnitPair& u : kUnits)
    if (*kind == u.kind) return &u;
  return nullptr;
}
}  // namespace

Color KsTokens::unitColor(std::optional<std::string_view> kind) const {
  const UnitPair* u = unitOf(kind);
  return u ? Color::rgb(u->color) : idleUnit;
}

Color KsTokens::unitFill(std::optional<std::string_view> kind) const {
  const UnitPair* u = unitOf(kind);
  return u ? Color::rgb(u->fill) : muted;
}

const KsTokens& ksTokens() {
  // Built at the first call and never replaced, so references to it and the theme's pointer stay
  // valid.
  static const KsTokens tokens;
  return tokens;
}

KsTheme buildTheme() {
  const KsTokens& t = ksTokens();
  KsTheme theme;
  Color black = Color::rgb(0), white = Color::rgb(0xFFFFFF), clear{0, 0, 0, 0};
  theme.primary = Color::rgb(0x0A84FF), theme.onPrimary = black;
  theme.secondary = Color::rgb(0x03DAC6), theme.onSecondary = black;
  theme.error = Color::rgb(0xCF6679), theme.onError = black;
  theme.surface = t.surface, theme.onSurface = t.text, theme.outline = t.line;
  theme.background = Color::rgb(0x121212), theme.onBackground = white;
  theme.canvas = theme.scaffold = t.background;
  theme.highlight = theme.hover = clear;
  theme.bodyText = theme.displayText = t.text;
  theme.tokens = &t;
  return theme;
}

const KsTokens& ks(const KsTheme* theme) { return theme && theme->tokens ? *theme->tokens : ksTokens(); }

// The result is opaque whatever the alpha of the two colours.
Color lerpColor(Color a, Color b, double t) { return ksui::mix(a, b, t).withAlpha(255); }

double easeOutCubic(double t) {
  t = std::clamp(t, 0.0, 1.0);
  double u = 1 - t;
  // Fast at first, then slowing: 0.5 gives 1 - 0.125 = 0.875.
  return 1 - u * u * u;
}

std::string tracked(std::string_view text) {
  std::string out;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* next = g_utf8_find_next_char(p, end);
    // GLib returns null when no further character starts before the end, so the rest is taken as
    // the last one.
    if (!next) next = end;
    // Spaces go between characters only, so "ABC" becomes "A B C".
    if (!out.empty()) out += ' ';
    out.append(p, size_t(next - p));
    p = next;
  }
  return out;
}

}  // namespace ks::app
