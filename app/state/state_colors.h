// The colours the state layer hands to the views through beats and the home state, from the design
// tokens.
#pragma once

#include <string>

#include "app/ui/tokens.h"

namespace ks::app {

inline const ksui::Color kTextColor = ksTokens().text;
inline const ksui::Color kMutedColor = ksTokens().muted;
inline const ksui::Color kAccentColor = ksTokens().link;
inline const ksui::Color kGhostColor = ksTokens().faint;
inline const ksui::Color kWhite = ksui::Color::rgb(0xFFFFFF);

// The bright colour of a unit kind; `fallback` for a kind the tokens do not know.
ksui::Color unitColorOr(const std::string& kind, ksui::Color fallback);
// The tokens' unit colour (#3E7A4E for an absent or unknown kind).
inline ksui::Color unitColor(const std::string& kind) { return ksTokens().unitColor(kind); }

}  // namespace ks::app
