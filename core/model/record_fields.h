// Named readers of the fields of entries, stats and score figures read most, so that a misspelt field
// fails to compile instead of reading null. Each is the object's member, or null when it has none (or is
// not an object). Records stay plain JSON; these only read them.
#pragma once

#include "core/json/json.h"

namespace ks {

inline Json topsOf(const Json& figures) { return figures.get("tops"); }
inline Json gatePassOf(const Json& figures) { return figures.get("gate_pass"); }
inline Json workloadOf(const Json& entry) { return entry.get("workload"); }
inline Json roleOf(const Json& entry) { return entry.get("role"); }
inline Json targetOf(const Json& entry) { return entry.get("target"); }
inline Json precisionOf(const Json& entry) { return entry.get("precision"); }
inline Json variantIdOf(const Json& entry) { return entry.get("variant_id"); }

}  // namespace ks
