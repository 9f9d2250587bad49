// Reading the date-times the records and history rows carry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/results/identifiers.h"

namespace ks::app {

// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS[.f…]]" with an optional "Z" or "±HH:MM"; a time without a zone is
// local time. None for anything else (impossible dates included).
std::optional<WallTime> parseIsoDateTime(std::string_view text);

// "Jan" … "Dec" for month 1 … 12.
const char* monthAbbrev(int month);

// The local ISO-8601 form with milliseconds, and microseconds when they are not zero; no zone.
std::string localIsoMillis(WallTime t);

}  // namespace ks::app
