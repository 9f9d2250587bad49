/*
 * Reads numbers and flags out of loosely typed result entries and picks or averages them. Absent
 * structure is tolerated and gives an empty object, zero or null, but a wanted number of the wrong
 * type throws, so best() fails on an entry without ips rather than passing it over.
 */
#include "core/scoring/entry_fields.h"

#include <cmath>

#include "core/json/py_json.h"

namespace ks::scoring {

const Json& statsOf(const Json& entry) {
  // Static because a reference is returned; in the other case the reference lives only as long as
  // the entry.
  static const Json empty = Json::object();
  const Json* s = entry.find("stats");
  return s != nullptr && s->isObject() ? *s : empty;
}

double realOf(const Json& value, std::string_view field) {
  if (value.isNumber()) return value.asDouble();
  if (value.isBool()) return value.asBool() ? 1.0 : 0.0;
  throw JsonTypeError("scores: \"" + std::string(field) + "\" must be a number, not " + value.typeName());
}

double ipsOf(const Json& entry) { return realOf(statsOf(entry).get("ips"), "ips"); }

bool isSingleAttempt(const Json& entry) { return truthy(entry.get("single_attempt")); }

bool inList(const Json& value, const std::vector<std::string>& ids) {
  if (!value.isString()) return false;
  for (const std::string& id : ids)
    if (id == value.asString()) return true;
  return false;
}

int64_t attemptCount(const Json& stats) {
  const Json* a = stats.find("attempts");
  return a != nullptr ? static_cast<int64_t>(a->size()) : 0;
}

const Json* best(const std::vector<const Json*>& entries) {
  const Json* out = nullptr;
  double top = 0.0;
  for (const Json* e : entries) {
    double ips = ipsOf(*e);
    // The null test lets a first entry with zero or negative ips be taken as well.
    if (out == nullptr || ips > top) {
      out = e;
      top = ips;
    }
  }
  return out;
}

Json geomean(const std::vector<Json>& values) {
  double sum = 0.0;
  int n = 0;
  for (const Json& v : values) {
    if (!v.isNumber() || !truthy(v)) continue;
    double x = v.asDouble();
    if (!(x > 0.0)) continue;
    sum += std::log(x);
    ++n;
  }
  if (n == 0) return nullptr;
  // For 2 and 8 the mean log is that of 4, so the result is 4; skipped values do not count in n.
  return std::exp(sum / n);
}

Json optionalReal(const std::optional<double>& value) {
  return value.has_value() ? Json(*value) : Json(nullptr);
}

}  // namespace ks::scoring
