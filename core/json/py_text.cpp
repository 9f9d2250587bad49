/*
 * Renders doubles and Json values as Python shows them. The fixed and %g forms turn the double
 * into an exact ratio of big integers, scale it by a power of ten and round once in roundHalfEven,
 * so the rounding itself adds no floating-point error. pyG chooses between pyFixed and
 * _sciMantissa by the rounded exponent. Json values go through pyStr and pyRepr, which call each
 * other for nested containers and leave finite doubles to pyFloatRepr.
 */
#include "core/json/py_text.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/encoding/ascii_text.h"
#include "core/json/exact_rational.h"
#include "core/json/py_json.h"
#include "core/json/utf8.h"

namespace ks {

namespace {

mpz_class pow10(unsigned long e) {
  mpz_class r;
  mpz_ui_pow_ui(r.get_mpz_t(), 10, e);
  return r;
}

// num / den (both positive) rounded to an integer, ties to even.
mpz_class roundHalfEven(const mpz_class& num, const mpz_class& den) {
  mpz_class q, r;
  mpz_fdiv_qr(q.get_mpz_t(), r.get_mpz_t(), num.get_mpz_t(), den.get_mpz_t());
  // Comparing 2r with den finds a half without using fractions: 5/2 gives q = 2 and a tie, and 2
  // is even, so it stays; 7/2 gives q = 3, odd, so the result is 4.
  int c = cmp(mpz_class(r * 2), den);
  if (c > 0 || (c == 0 && mpz_odd_p(q.get_mpz_t()))) q += 1;
  return q;
}

// Python's "\.?0+$" removal, applied only to texts holding a point.
void stripZeros(std::string& t) {
  // Without a point the zeros belong to the number: 100 must not become 1, while 2.50 becomes 2.5
  // and 2.00 becomes 2.
  if (t.find('.') == std::string::npos) return;
  size_t end = t.size();
  while (end > 0 && t[end - 1] == '0') --end;
  if (end == t.size()) return;
  if (end > 0 && t[end - 1] == '.') --end;
  t.resize(end);
}

void appendExponent(std::string& out, int e) {
  out += e < 0 ? "e-" : "e+";
  int a = std::abs(e);
  if (a < 10) out += '0';
  out += std::to_string(a);
}

std::string reprText(const std::string& s) {
  const char quote = (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) ? '"' : '\'';
  static const char* hex = "0123456789abcdef";
  std::string out(1, quote);
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp = utf8::next(s, i);
    if (cp >= 0xD800 && cp < 0xDC00 && i < s.size()) {
      // A pair stored as two 3-byte halves is one character.
      size_t j = i;
      uint32_t lo = utf8::next(s, j);
      if (lo >= 0xDC00 && lo < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        i = j;
      }
    }
    if (cp == '\\') {
      out += "\\\\";
    } else if (cp == static_cast<uint32_t>(quote)) {
      out += '\\';
      out += quote;
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 32 || cp == 127) {
      out += "\\x";
      out += hex[cp >> 4];
      out += hex[cp & 15];
    } else {
      utf8::append(out, cp);
    }
  }
  out += quote;
  return out;
}

}  // namespace

std::string _roundedDecimal(int n, double x) {
  n = std::max(n, 0);
  ExactRational r = exactRational(x);
  std::string d = roundHalfEven(r.num * pow10(static_cast<unsigned long>(n)), r.den).get_str();
  // Padding guarantees a digit before the point: 0.125 with n = 2 scales to the tie 12.5, rounds
  // to 12 and becomes 012, read as 0.12.
  if (d.size() < static_cast<size_t>(n) + 1) d.insert(0, static_cast<size_t>(n) + 1 - d.size(), '0');
  return d;
}

std::string _group(std::string_view digits) {
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // Counting the digits still to come forms the groups from the right. A sign must stay out:
    // -123 would become -,123.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

SciMantissa _sciMantissa(int len, double x) {
  len = std::max(len, 0);
  // Outside its domain the exponent search would never end; give defined answers instead.
  if (std::isnan(x)) return {"nan", 0};
  if (std::isinf(x)) return {"inf", 0};
  if (x == 0) return {len > 0 ? "0." + std::string(static_cast<size_t>(len), '0') : "0", 0};
  x = std::fabs(x);
  ExactRational r = exactRational(x);
  mpz_class& num = r.num;
  mpz_class& den = r.den;
  auto atLeastPow10 = [&](long e) {  // x >= 10^e, exactly
    if (e < 0) return cmp(mpz_class(num * pow10(static_cast<unsigned long>(-e))), den) >= 0;
    return cmp(num, mpz_class(den * pow10(static_cast<unsigned long>(e)))) >= 0;
  };
  const long bits = static_cast<long>(mpz_sizeinbase(num.get_mpz_t(), 2)) -
                    static_cast<long>(mpz_sizeinbase(den.get_mpz_t(), 2));
  // Estimates the decimal exponent from the bit lengths, 30103/100000 being close to log10(2). The
  // two loops then correct it by exact comparison until 10^b <= x < 10^(b+1).
  long b = bits * 30103 / 100000;
  while (atLeastPow10(b + 1)) ++b;
  while (!atLeastPow10(b)) --b;

  // Scaling by 10^k leaves len + 1 digits before the point: with len 5, 1234567 has b = 6 and k =
  // -1, so 123456.7 rounds to 123457. This changes num and den, which atLeastPow10 reads, so the
  // search must be finished first.
  const long k = len - b;
  if (k >= 0) num *= pow10(static_cast<unsigned long>(k));
  else den *= pow10(static_cast<unsigned long>(-k));
  std::string digits = roundHalfEven(num, den).get_str();
  if (digits.size() > static_cast<size_t>(len) + 1) {  // 9.9999996 -> 10.00000
    // Only a carry to a power of ten adds a digit, so the digit cut off is a zero.
    digits.resize(static_cast<size_t>(len) + 1);
    ++b;
  }
  if (len > 0) digits.insert(1, 1, '.');
  return {digits, static_cast<int>(b)};
}

int _decimalExponent(int p, double x) { return _sciMantissa(p - 1, x).exponent; }

std::string pyFixed(double x, int n, bool group) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  n = std::max(n, 0);
  std::string d = _roundedDecimal(n, std::fabs(x));
  // The sign comes from x itself, so -0.001 with n = 2 gives -0.00.
  std::string out = std::signbit(x) ? "-" : "";
  std::string_view whole(d.data(), d.size() - static_cast<size_t>(n));
  out += group ? _group(whole) : std::string(whole);
  if (n > 0) {
    out += '.';
    out.append(d, d.size() - static_cast<size_t>(n), std::string::npos);
  }
  return out;
}

std::string pyPercent(double x, int n) { return pyFixed(x * 100.0, n) + "%"; }

std::string pyG(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  const double a = std::fabs(x);
  // The exponent is taken after rounding to six digits: 999999.5 rounds up to 1000000, so e is 6
  // and the result is 1e+06. In the fixed form, 5 - e decimals keep six significant digits.
  const int e = _decimalExponent(6, a);
  if (e >= -4 && e <= 5) {
    std::string t = pyFixed(x, 5 - e);
    stripZeros(t);
    return t;
  }
  SciMantissa m = _sciMantissa(5, a);
  stripZeros(m.digits);
  std::string out = std::signbit(x) ? "-" : "";
  out += m.digits;
  appendExponent(out, m.exponent);
  return out;
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A single pass keeps the ampersands it writes from being escaped again; input that is already
  // escaped is escaped a second time.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string pyStr(const Json& value) {
  switch (value.type()) {
    case Json::Type::Null: return "None";
    case Json::Type::Bool: return value.asBool() ? "True" : "False";
    case Json::Type::Int: return std::to_string(value.asInt());
    case Json::Type::Double: {
      double d = value.asDouble();
      // pyFloatRepr spells these NaN and Infinity, the JSON forms, so they are caught first.
      if (std::isnan(d)) return "nan";
      if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
      return pyFloatRepr(d);
    }
    case Json::Type::String: return value.asString();
    case Json::Type::Array: {
      std::string out = "[";
      bool first = true;
      for (const Json& e : value.asArray()) {
        if (!first) out += ", ";
        first = false;
        // Parts go through pyRepr so that nested text is quoted: a list of the text a and a null
        // shows as ['a', None].
        out += pyRepr(e);
      }
      return out + "]";
    }
    case Json::Type::Object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, v] : value.asObject()) {
        if (!first) out += ", ";
        first = false;
        out += reprText(k);
        out += ": ";
        out += pyRepr(v);
      }
      return out + "}";
    }
  }
  return {};
}

std::string pyRepr(const Json& value) {
  return value.isString() ? reprText(value.asString()) : pyStr(value);
}

std::string textOf(const Json& value) { return value.isNull() ? std::string() : pyStr(value); }

std::string pyJoin(const Json& list, std::string_view sep) {
  std::vector<std::string> parts;
  // A null item joins as None, since pyStr is used here and not textOf.
  if (list.isArray())
    for (const Json& item : list.asArray()) parts.push_back(pyStr(item));
  return join(parts, sep);
}

}  // namespace ks
