/*
 * Looks up a unit's colour, treating the tokens' idle colour as not found.
 */
#include "app/state/state_colors.h"

namespace ks::app {

ksui::Color unitColorOr(const std::string& kind, ksui::Color fallback) {
  const KsTokens& t = ksTokens();
  return kind.empty() || t.unitColor(kind) == t.idleUnit ? fallback : t.unitColor(kind);
}

}  // namespace ks::app
