// Number and value text exactly as Python 3 shows it: str(), repr(), %.nf, {:,.nf}, %g, {:.n%}, html.escape.
// Decimal rounding works on the exact binary value of the double, ties to even.
#pragma once

#include <string>
#include <string_view>

#include "core/json/json.h"

namespace ks {

// Python's str(): None, True, False, nan, inf, -inf, the float repr, a text as it is, containers with repr'd parts.
std::string pyStr(const Json& value);
// Python's repr(): a text quoted and escaped; everything else as pyStr.
std::string pyRepr(const Json& value);
// pyStr, with nothing for null: the text of a field that may be absent.
std::string textOf(const Json& value);
// Python's sep.join(str(x) for x in list); empty for a value that is not a list.
std::string pyJoin(const Json& list, std::string_view sep);
// '%.nf' % x, or '{:,.nf}'.format(x) with group. Integers are converted to a double first, as Python does.
std::string pyFixed(double x, int n, bool group = false);
// '{:.n%}'.format(x): one double multiplication by 100, then pyFixed.
std::string pyPercent(double x, int n);
// '%g' % x.
std::string pyG(double x);
// html.escape(text, quote=True).
std::string htmlEscape(std::string_view text);

// Helpers, shared with the exact rounding of statistics.

// The digits of x >= 0 rounded to n decimals, no point, left-padded with zeros to at least n + 1 digits.
std::string _roundedDecimal(int n, double x);
// "1234567" -> "1,234,567".
std::string _group(std::string_view digits);

struct SciMantissa {
  std::string digits;  // "d.ddd" with len digits after the point ("d" when len is 0)
  int exponent;
};
// |x| rounded to len + 1 significant digits (x is meant to be > 0; zero gives 0.000 with exponent 0,
// NaN and the infinities give "nan" and "inf").
SciMantissa _sciMantissa(int len, double x);
// The decimal exponent |x| shows once rounded to p significant digits (0 for zero and non-finite x).
int _decimalExponent(int p, double x);

}  // namespace ks
