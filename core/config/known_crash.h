// Engine, device, system and variant combinations known to abort the whole process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/model/variant.h"
#include "core/model/workload.h"

namespace ks {

// What a step offers to the table.
struct CrashSubject {
  std::string_view backend;  // backend name
  std::string_view role;     // target role
  std::string_view weights;  // variant weights
  std::string_view act;      // variant activations
  std::string_view recipe;   // variant recipe ("" matches every "recipe_contains")
  std::string_view workload; // workload id
};

// The built-in table as JSON text: {"about": ..., "entries": [...]}.
std::string_view knownCrashTableText();

// The reason of the first entry of `table` that matches, "known runtime abort" when it gives
// none; absent without a match. `system` is the run's system-facts object ("os", "os_version").
// A list key holding something other than a list throws JsonTypeError.
std::optional<std::string> knownCrashIn(const Json& table, const Json& system, const CrashSubject& subject);
// The same over the built-in table, parsed on each call (a table that fails to parse is empty).
std::optional<std::string> knownCrash(const Json& system, const CrashSubject& subject);
// The run driver's form: a step's backend name, target role, variant and workload.
std::optional<std::string> knownCrash(const Json& system, std::string_view backend, std::string_view role,
                                      const Variant& variant, const Workload& workload);

}  // namespace ks
