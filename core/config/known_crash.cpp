/*
 * Decides whether a step would hit a combination known to abort the process, so that it can be
 * skipped beforehand. knownCrash parses the built-in table and knownCrashIn tries its entries in
 * order, returning the reason of the first that matches. Within an entry the conditions must all
 * hold, while the items of one list are alternatives. Apart from backend and role, a condition
 * left out matches everything, so a shorter entry skips more steps.
 */
#include "core/config/known_crash.h"

#include "core/json/py_text.h"
#include "core/model/record_fields.h"

namespace ks {

namespace {

// A raw literal, so the backslashes before the inner quotes reach the JSON parser unchanged and
// are needed there. After an edit the text must still parse: knownCrash treats a parse failure as
// an empty table, and no step would then be skipped. The first entry has no "act" and so matches
// whatever the activations are; the second has no "weights".
constexpr std::string_view kTable = R"JSON({
 "about": "Combinations of engine, device, operating system and model variant that abort the whole process. Steps that match are skipped by default and recorded as skipped with the reason. Operating-system names in \"os\" are spelled as the system facts spell them: macOS, iOS, Windows, Linux, Android.",
 "entries": [
  {
   "backend": "coreml",
   "role": "gpu",
   "os": "macOS",
   "os_version_prefix": ["26."],
   "weights": ["int8"],
   "workloads": ["granite_125m", "granite_30m", "llm_prefill", "llm_decode"],
   "recipe_contains": ["linear_symmetric"],
   "reason": "known Core ML GPU abort on transformers with symmetric int8 weights (MPSGraph 'MLIR pass manager failed'), macOS 26; asymmetric int8 is unaffected",
   "seen": "macOS 26 on Apple silicon"
  },
  {
   "backend": "coreml",
   "role": "gpu",
   "os": "macOS",
   "os_version_prefix": ["26."],
   "act": ["int8"],
   "workloads": ["granite_125m", "granite_30m"],
   "recipe_contains": ["linear_quantize_activations int8 symmetric"],
   "reason": "known Core ML GPU crash (SIGSEGV) on transformers with coremltools' default int8 activation placement (residual adds and linear outputs quantized), macOS 26",
   "seen": "macOS 26 on Apple silicon"
  }
 ]
})JSON";

// A missing key, null, "" or [] leaves the match open.
bool restricts(const Json* v) {
  if (v == nullptr || v->isNull()) return false;
  if (v->isString()) return !v->asString().empty();
  if (v->isArray()) return v->size() != 0;
  return true;
}

// A plain string in place of a list throws, so "int8" written without brackets is reported and not
// taken as an open condition.
const JsonArray& listAt(const Json& entry, const char* key) {
  const Json& v = entry.at(key);
  if (!v.isArray())
    throw JsonTypeError(std::string("known-crash entry: \"") + key + "\" must be a list, not " + v.typeName());
  return v.asArray();
}

bool oneOf(const Json& entry, const char* key, std::string_view value) {
  if (!restricts(entry.find(key))) return true;
  // Whole values are compared, not parts: "int8" does not match "int8_asym". Items that are not
  // strings are passed over.
  for (const Json& item : listAt(entry, key))
    if (item.isString() && item.asString() == value) return true;
  return false;
}

bool matches(const Json& entry, const Json& system, const CrashSubject& s) {
  // Backend and role must both be equal. They do not go through restricts, so an entry cannot
  // leave them open.
  if (entry.get("backend") != Json(s.backend) || roleOf(entry) != Json(s.role)) return false;
  if (restricts(entry.find("os")) && entry.at("os") != system.get("os")) return false;
  if (restricts(entry.find("os_version_prefix"))) {
    const std::string version = textOf(system.get("os_version"));
    bool any = false;
    for (const Json& p : listAt(entry, "os_version_prefix"))
      if (version.rfind(pyStr(p), 0) == 0) any = true;
    if (!any) return false;
  }
  if (!oneOf(entry, "weights", s.weights) || !oneOf(entry, "act", s.act) ||
      !oneOf(entry, "workloads", s.workload))
    return false;
  if (restricts(entry.find("recipe_contains"))) {
    // Fetched before the test for an empty recipe, so a malformed entry throws for such a step
    // too.
    const JsonArray& parts = listAt(entry, "recipe_contains");
    // A step without a recipe cannot be told apart by it, so an entry whose other conditions fit
    // is taken as a match.
    if (s.recipe.empty()) return true;
    for (const Json& p : parts)
      if (s.recipe.find(pyStr(p)) != std::string_view::npos) return true;
    return false;
  }
  return true;
}

}  // namespace

std::string_view knownCrashTableText() { return kTable; }

std::optional<std::string> knownCrashIn(const Json& table, const Json& system, const CrashSubject& subject) {
  const Json* entries = table.find("entries");
  if (entries == nullptr || !entries->isArray()) return std::nullopt;
  for (const Json& entry : entries->asArray()) {
    if (!entry.isObject() || !matches(entry, system, subject)) continue;
    const Json reason = entry.get("reason");
    // An entry without a reason still has to skip the step, so a general text stands in; nullopt
    // would mean that nothing matched.
    if (reason.isNull() || (reason.isString() && reason.asString().empty())) return "known runtime abort";
    return pyStr(reason);
  }
  return std::nullopt;
}

std::optional<std::string> knownCrash(const Json& system, const CrashSubject& subject) {
  Json table;
  // Only the parsing is covered. A JsonTypeError raised while matching happens after this block
  // and reaches the caller.
  try {
    table = Json::parse(kTable);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return knownCrashIn(table, system, subject);
}

std::optional<std::string> knownCrash(const Json& system, std::string_view backend, std::string_view role,
                                      const Variant& variant, const Workload& workload) {
  // The initialiser follows the declaration order of CrashSubject, where recipe comes before
  // workload. The fields are all string views, so a swap would compile without complaint. They
  // point into the arguments and are used only during this call.
  return knownCrash(system, CrashSubject{backend, role, variant.weights, variant.act, variant.recipe, workload.id});
}

}  // namespace ks
