/*
 * Judges a result entry from its own JSON: one test for delivered scores, a sterner one for peak
 * figures. Both reach the stats object through one tolerant accessor, reject at the first
 * condition that fails, and end with the accelerator share when the role is npu or gpu. The entry
 * is read and never changed.
 */
#include "core/results/eligibility.h"

#include "core/json/py_json.h"
#include "core/model/record_fields.h"

namespace ks {

namespace {

// The static empty object outlives the call, so the reference stays valid when stats is missing or
// of another kind. Otherwise it points into entry, which must outlive it.
const Json& statsOf(const Json& entry) {
  static const Json empty = Json::object();
  const Json* s = entry.find("stats");
  return s != nullptr && s->isObject() ? *s : empty;
}

}  // namespace

std::optional<double> residency(const Json& entry) {
  const Json* placement = statsOf(entry).find("placement");
  if (placement == nullptr || !placement->isObject()) return std::nullopt;
  const Json* pct = placement->find("accel_pct");
  if (pct == nullptr) return std::nullopt;
  if (pct->isBool()) return pct->asBool() ? 1.0 : 0.0;
  if (pct->isNumber()) return pct->asDouble();
  return std::nullopt;
}

bool eligible(const Json& entry, bool strict, std::string_view division) {
  if (truthy(entry.get("skipped"))) return false;
  if (division != "any") {
    const Json d = entry.get("division", "standard");
    if (!d.isString() || d.asString() != division) return false;
  }
  // An absent "validated" passes; one that is present but not truthy rejects.
  if (const Json* v = entry.find("validated"); v != nullptr && !truthy(*v)) return false;
  const Json& stats = statsOf(entry);
  if (!truthy(stats.get("ips"))) return false;
  if (strict) {
    // Strict mode needs an exact true, so a missing verdict fails. The other branch rejects an
    // exact false and lets anything else through.
    if (stats.get("gate_pass_strict") != Json(true)) return false;
  } else if (gatePassOf(stats) == Json(false)) {
    return false;
  }
  const Json role = roleOf(entry);
  if (role == Json("npu") || role == Json("gpu")) {
    // "Not below 50" rather than "at least 50": a NaN share passes.
    std::optional<double> r = residency(entry);
    // A missing share fails; 49.9 fails and 50.0 passes.
    return r.has_value() && !(*r < 50.0);
  }
  return true;
}

bool peakEligible(const Json& entry) {
  if (truthy(entry.get("skipped"))) return false;
  if (const Json* v = entry.find("validated"); v != nullptr && !truthy(*v)) return false;
  const Json& stats = statsOf(entry);
  if (!truthy(stats.get("ips")) || !truthy(topsOf(stats))) return false;
  if (gatePassOf(stats) != Json(true)) return false;
  const Json role = roleOf(entry);
  if (role == Json("npu") || role == Json("gpu")) {
    std::optional<double> r = residency(entry);  // tested like the delivered bound above
    return r.has_value() && !(*r < 90.0);
  }
  return true;
}

}  // namespace ks
