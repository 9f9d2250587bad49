// Reading result entries the way scoring does; the named readers of the fields read most are in
// core/model/record_fields.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/model/record_fields.h"

namespace ks::scoring {

// The entry's stats object, or an empty object when it is absent or null.
const Json& statsOf(const Json& entry);
// A number (bool counts as 0 or 1) as a real; anything else is a JsonTypeError naming `field`.
double realOf(const Json& value, std::string_view field);
// stats["ips"] as a real.
double ipsOf(const Json& entry);
bool isSingleAttempt(const Json& entry);
bool inList(const Json& value, const std::vector<std::string>& ids);
// Length of stats["attempts"], 0 when absent.
int64_t attemptCount(const Json& stats);
// The entry with the highest ips, the first of equals; none for an empty list.
const Json* best(const std::vector<const Json*>& entries);
// exp(mean of the logs) of the values that are non-zero numbers above 0; null when none.
Json geomean(const std::vector<Json>& values);
Json optionalReal(const std::optional<double>& value);

}  // namespace ks::scoring
