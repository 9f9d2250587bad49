// The JSON-safe copy of a value tree made before every write of a record, a history row or a worker line.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "core/json/json.h"
#include "core/tensor/nd_array.h"

namespace ks {

// Keys beginning with "_" are dropped at every depth; NaN and the infinities become null.
Json clean(const Json& value);
// Float tensors become their flat float64 list (non-finite elements null), the others their flat
// integer list.
Json clean(const NDArray& value);

// A map whose keys are not all text (a step index, say): each key becomes its text form, entries keep
// their order, then the same rules as for an object.
template <class Entries>
Json cleanEntries(const Entries& entries) {
  JsonObject out;
  for (const auto& [key, value] : entries) {
    std::string text;
    if constexpr (std::is_integral_v<std::decay_t<decltype(key)>>) {
      text = std::to_string(key);
    } else {
      text = std::string(key);
    }
    if (!text.empty() && text[0] == '_') continue;
    out.set(text, clean(value));
  }
  return Json(std::move(out));
}

}  // namespace ks
