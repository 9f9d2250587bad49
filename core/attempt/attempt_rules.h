// When a step's repeat attempts may stop early, and how their stats objects become one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace ks {

// True when the spread (max - min) of the throughputs is within 2 % of their median. An empty list,
// a median that is not above 0, a NaN value and a spread that is not a number do not agree.
bool agrees(std::span<const double> values);

// The k largest values in ascending order (all of them when k is at least the count).
std::vector<double> fastest(std::span<const double> values, int64_t k);

// Whether a step may stop after the attempts so far (their "ips" in attempt order). It settles only
// when exactly the minimum number of attempts has run; a peak test judges its faster half only.
bool settlesEarly(std::string_view kind, std::span<const double> values, bool problem,
                  int64_t networkMinimum, int64_t peakMinimum);

// The stats object of a step's entry, built from its attempts' stats objects (attempt order).
// `counted`: take the figures from only that many of the fastest attempts. Absent for no attempts.
// With two or more attempts, one without a numeric "ips" throws JsonTypeError; counted < 1 throws
// std::invalid_argument.
std::optional<Json> combineAttempts(const std::vector<Json>& attempts,
                                    std::optional<int64_t> counted = std::nullopt);

}  // namespace ks
