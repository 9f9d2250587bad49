// The JSON-safe copy of a value tree made before every write of a record, a history row or a worker line.
#pragma once

#include "core/json/json.h"

namespace ks {

// Keys beginning with "_" are dropped at every depth; NaN and the infinities become null.
Json clean(const Json& value);

}  // namespace ks
