// The design tokens: one dark palette, unit colours, and the colour blend, easing and letter tracking
// used by every view.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui/geometry.h"

namespace ks::app {

using ksui::Color;

struct KsTokens {
  Color background = Color::rgb(0x0A0B10);
  Color surface = Color::rgb(0x14161E);
  Color raised = Color::rgb(0x1C1F2A);
  Color line = Color::rgb(0x262A36);
  Color text = Color::rgb(0xF4F5F7);
  Color muted = Color::rgb(0x9A9AA3);
  Color faint = Color::rgb(0x7C808C);
  Color accent = Color::rgb(0x0A84FF);
  Color link = Color::rgb(0x3B9BFF);
  Color idleUnit = Color::rgb(0x3E7A4E);
  Color button = Color::rgb(0x0A6BD6);
  Color buttonHover = Color::rgb(0x1272DB);
  Color buttonPressed = Color::rgb(0x0668CC);

  // Bright colour of a unit kind ("cpu", "gpu", "dgpu", "igpu", "npu"), for marks and text.
  Color unitColor(std::optional<std::string_view> kind) const;
  // Darker fill of a unit kind, for filled areas.
  Color unitFill(std::optional<std::string_view> kind) const;
};

// The one token set.
const KsTokens& ksTokens();

// The application theme that carries the tokens.
struct KsTheme {
  bool dark = true;
  Color primary, onPrimary, secondary, onSecondary, error, onError, surface, onSurface, outline, background,
      onBackground, canvas, scaffold, highlight, hover, bodyText, displayText;
  bool inkSplash = false;
  const KsTokens* tokens = nullptr;
};
KsTheme buildTheme();
// The tokens of a theme, or the one set when it carries none.
const KsTokens& ks(const KsTheme* theme);

// Channel-wise blend from a to b at t (clamped to 0..1), rounded half away from zero; always opaque.
Color lerpColor(Color a, Color b, double t);
// 1 − (1 − t)³ with t clamped to 0..1.
double easeOutCubic(double t);
// The characters of text with one blank between each two ("S E T").
std::string tracked(std::string_view text);

}  // namespace ks::app
