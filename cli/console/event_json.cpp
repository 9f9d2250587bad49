/*
 * Writes a Json value as one compact line. It walks arrays and objects itself, so that doubles at
 * any depth go through shortestNumber, and leaves keys and the remaining types to dump().
 */
#include "cli/console/event_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace ks {

std::string shortestNumber(double x) {
  // JSON has no notation for NaN or an infinity.
  if (!std::isfinite(x)) return "null";
  if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";
  std::string sign = x < 0 ? "-" : "";
  double a = std::fabs(x);
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back exactly. The scientific
  // form splits easily: 1234.5 becomes "1.2345e+03", so digits "12345" and exponent 3.
  auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  int exp = std::atoi(sci.c_str() + e + 1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  if (a < 1e-6 || a >= 1e21) {
    std::string m = digits.substr(0, 1);
    if (digits.size() > 1) m += "." + digits.substr(1);
    return sign + m + "e" + (exp < 0 ? "-" : "+") + std::to_string(std::abs(exp));
  }
  std::string out;
  if (exp < 0) {
    // 0.00123 has digits "123" and exponent -3, so two zeros follow the point.
    out = "0." + std::string(-exp - 1, '0') + digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    // 1500 has digits "15" and exponent 3: two zeros are added, then ".0".
    out = digits + std::string(exp + 1 - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
  }
  return sign + out;
}

std::string eventJson(const Json& value) {
  switch (value.type()) {
    case Json::Type::Double:
      return shortestNumber(value.asDouble());
    case Json::Type::Array: {
      std::string s = "[";
      bool first = true;
      for (const auto& v : value.asArray()) {
        if (!first) s += ",";
        first = false;
        s += eventJson(v);
      }
      return s + "]";
    }
    case Json::Type::Object: {
      std::string s = "{";
      bool first = true;
      for (const auto& [k, v] : value.asObject()) {
        if (!first) s += ",";
        first = false;
        s += Json(k).dump() + ":" + eventJson(v);
      }
      return s + "}";
    }
    default:
      return value.dump();
  }
}

}  // namespace ks
