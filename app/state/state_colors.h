// The colours the state layer hands to the views through beats and the home state, from the design
// tokens.
#pragma once

#include <string>

#include "app/ui/tokens.h"

namespace ks::app {

inline const ksui::Color kTextColor = ksui::Color::rgb(0xF4F5F7);
inline const ksui::Color kMutedColor = ksui::Color::rgb(0x9A9AA3);
inline const ksui::Color kAccentColor = ksui::Color::rgb(0x3B9BFF);
inline const ksui::Color kGhostColor = ksui::Color::rgb(0x7C808C);
inline const ksui::Color kWhite = ksui::Color::rgb(0xFFFFFF);

// The bright colour of a unit kind; `fallback` for a kind the tokens do not know.
ksui::Color unitColorOr(const std::string& kind, ksui::Color fallback);
// The tokens' unit colour (#3E7A4E for an absent or unknown kind).
inline ksui::Color unitColor(const std::string& kind) { return ksTokens().unitColor(kind); }

}  // namespace ks::app
