// One compact JSON line per event for scripts: no blanks, UTF-8 as it is, numbers in their shortest
// form (exponent below 1e-6 and from 1e21).
#pragma once

#include <string>

#include "core/json/json.h"

namespace ks {

std::string eventJson(const Json& value);
// The shortest text that reads back as x; integral values keep ".0".
std::string shortestNumber(double x);

}  // namespace ks
