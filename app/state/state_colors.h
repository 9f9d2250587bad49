// The few design colours the state layer hands to the views through beats and the home state.
#pragma once

#include <string>

#include "ui/geometry.h"

namespace ks::app {

inline const ksui::Color kTextColor = ksui::Color::rgb(0xF4F5F7);
inline const ksui::Color kMutedColor = ksui::Color::rgb(0x9A9AA3);
inline const ksui::Color kAccentColor = ksui::Color::rgb(0x3B9BFF);
inline const ksui::Color kGhostColor = ksui::Color::rgb(0x7C808C);
inline const ksui::Color kWhite = ksui::Color::rgb(0xFFFFFF);

// The bright colour of a unit kind (cpu, gpu, npu, dgpu, igpu); `fallback` for any other kind.
ksui::Color unitColorOr(const std::string& kind, ksui::Color fallback);
// The unit colour with #3E7A4E for an absent or unknown kind.
inline ksui::Color unitColor(const std::string& kind) { return unitColorOr(kind, ksui::Color::rgb(0x3E7A4E)); }
// a + (b - a) * t per channel, rounded.
ksui::Color lerpColor(ksui::Color a, ksui::Color b, double t);

}  // namespace ks::app
