/*
 * Copies a value tree or a tensor into JSON without NaN or infinities, by recursion through arrays
 * and objects. Array elements keep their positions, because a non-finite number turns into null
 * instead of being removed.
 */
#include "core/results/json_safe.h"

#include <cmath>

namespace ks {

Json clean(const Json& value) {
  switch (value.type()) {
    case Json::Type::Double:
      return std::isfinite(value.asDouble()) ? value : Json();
    case Json::Type::Array: {
      JsonArray out;
      out.reserve(value.size());
      for (const Json& item : value.asArray()) out.push_back(clean(item));
      return Json(std::move(out));
    }
    case Json::Type::Object: {
      JsonObject out;
      // A dropped key takes its whole subtree with it. The empty key has no first character to
      // test and is kept.
      for (const auto& [key, item] : value.asObject())
        if (key.empty() || key[0] != '_') out.set(key, clean(item));
      return Json(std::move(out));
    }
    default:
      return value;
  }
}

Json clean(const NDArray& value) {
  JsonArray out;
  out.reserve(value.size());
  if (value.dtype().isFloat()) {
    for (double x : value.toFloat64List()) {
      if (std::isfinite(x)) {
        out.emplace_back(x);
      } else {
        out.emplace_back(nullptr);
      }
    }
  } else {
    // Integers stay int64; a detour through double would lose digits above 2^53.
    for (int64_t x : value.toIntList()) out.emplace_back(x);
  }
  return Json(std::move(out));
}

}  // namespace ks
