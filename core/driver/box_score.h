// The box score block: the summed throughput of cards measured at once against their solo peaks.
#pragma once

#include <optional>
#include <vector>

#include "core/driver/box_cards.h"
#include "core/json/json.h"

namespace ks {

// Figures of every card of one attempt, in card order; none for a card whose job gave none.
using BoxAttempt = std::vector<std::optional<Json>>;

inline constexpr double kBoxStableSpread = 0.02;
inline constexpr const char* kBoxNoAttemptWhy = "no attempt where every card ran and passed";

// "cards", "pool", "model", "config", "per_card", "attempts", "counted", then either "tops",
// "solo_sum_tops", "scaling_pct", "stable", "card_tops", or "tops": null and "why".
Json scoreBox(const std::vector<BoxCard>& cards, const std::vector<BoxAttempt>& attempts);

}  // namespace ks
