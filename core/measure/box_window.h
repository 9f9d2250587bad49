// The shared window of one box total, in wall-clock microseconds since the Unix epoch.
#pragma once

#include <cstdint>
#include <functional>

#include "core/json/json.h"

namespace ks {

struct BoxWindow {
  int64_t startUs = 0;
  int64_t endUs = 0;

  // {"start_us", "end_us"}
  JsonObject toJson() const;
  // Both keys must be integers (a whole floating-point number is refused); JsonTypeError otherwise.
  static BoxWindow fromJson(const Json& object);

  bool operator==(const BoxWindow&) const = default;
};

// Called once by a box job when its card is warmed up; blocks until the shared window is fixed.
using ArmFn = std::function<BoxWindow()>;

}  // namespace ks
