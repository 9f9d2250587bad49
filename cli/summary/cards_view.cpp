/*
 * Holds the process-wide source of card views in a function-local static, which is built on first
 * use and so is ready whenever the setter runs.
 */
#include "cli/summary/cards_view.h"

#include <algorithm>

namespace ks {

std::optional<double> CardRow::worstPct() const {
  // The lower of the two when both exist, else the one there is, else none.
  if (soloPct && boxPct) return std::min(*soloPct, *boxPct);
  if (soloPct) return soloPct;
  return boxPct;
}

namespace {
CardsViewSource& source() {
  static CardsViewSource s;
  return s;
}
}  // namespace

void setCardsViewSource(CardsViewSource s) { source() = std::move(s); }
const CardsViewSource& cardsViewSource() { return source(); }

}  // namespace ks
