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
      for (const auto& [key, item] : value.asObject())
        if (key.empty() || key[0] != '_') out.set(key, clean(item));
      return Json(std::move(out));
    }
    default:
      return value;
  }
}

}  // namespace ks
