/*
 * Turns a Json value into text laid out as Python's json.dumps does it, with Python's truth test
 * alongside. pyJsonDumps settles the separators, then a Writer walks the value recursively and
 * appends to one output string, handing strings and keys to pyWriteString and doubles to
 * pyFloatRepr. canonicalJson takes the same path with fixed options; its text is digest input, so
 * a change of one character changes the digests.
 */
#include "core/json/py_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/json/utf8.h"

namespace ks {

// Zero and non-finite values return early because the layout below needs a nonzero first digit and
// an exponent. signbit rather than a comparison keeps the minus of -0.0.
std::string pyFloatRepr(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  // Shortest round-trip digits (the digits of Python's repr), then Python's layout rules.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  size_t epos = sci.find('e');
  std::string digits;
  for (size_t i = 0; i < epos; ++i)
    if (sci[i] != '.') digits.push_back(sci[i]);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The exponent belongs to the first digit: 1234.5 prints as 1.2345e+03, giving digits 12345 and
  // e = 3.
  int e = std::atoi(sci.c_str() + epos + 1);
  std::string out = std::signbit(x) ? "-" : "";
  // Plain notation covers e from -4 to 15, so 1e15 becomes 1000000000000000.0 while 1e16 stays
  // 1e+16.
  if (e < -4 || e > 15) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += e < 0 ? '-' : '+';
    int a = std::abs(e);
    if (a < 10) out += '0';
    out += std::to_string(a);
  } else if (e < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-e - 1), '0');
    out += digits;
  } else {
    size_t intLen = static_cast<size_t>(e) + 1;
    if (digits.size() > intLen) {
      out.append(digits, 0, intLen);
      out += '.';
      out.append(digits, intLen, std::string::npos);
    } else {
      // Whole numbers are padded to full length and keep .0 as the mark of a float: 1200 has
      // digits 12 and intLen 4, giving 1200.0.
      out += digits;
      out.append(intLen - digits.size(), '0');
      out += ".0";
    }
  }
  return out;
}

// The output is ASCII whatever the input holds. A malformed byte decodes to U+FFFD and is written
// as that escape; a surrogate stored in 3 bytes is written as its own escape.
void pyWriteString(std::string& out, const std::string& text) {
  static const char* hex = "0123456789abcdef";
  auto esc = [&](uint32_t u) {
    out += "\\u";
    out.push_back(hex[(u >> 12) & 15]);
    out.push_back(hex[(u >> 8) & 15]);
    out.push_back(hex[(u >> 4) & 15]);
    out.push_back(hex[u & 15]);
  };
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp = utf8::next(text, i);
    switch (cp) {
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (cp >= 32 && cp <= 126) {
      out.push_back(static_cast<char>(cp));
    } else if (cp > 0xFFFF) {
      uint32_t v = cp - 0x10000;
      esc(0xD800 + (v >> 10));
      esc(0xDC00 + (v & 0x3FF));
    } else {
      esc(cp);
    }
  }
  out.push_back('"');
}

namespace {

// UTF-16 code unit order, as Python compares str keys after json.dumps(sort_keys=True).
std::u16string utf16(const std::string& s) {
  std::u16string out;
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp = utf8::next(s, i);
    if (cp > 0xFFFF) {
      uint32_t v = cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

struct Writer {
  const PyJsonOptions& o;
  std::string itemSep;
  std::string out;

  void newline(int level) {
    // An absent indent writes nothing; an indent of zero or less still breaks the line but adds no
    // blanks.
    if (!o.indent) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(std::max(0, *o.indent) * level), ' ');
  }

  void value(const Json& j, int level) {
    switch (j.type()) {
      case Json::Type::Null: out += "null"; return;
      case Json::Type::Bool: out += j.asBool() ? "true" : "false"; return;
      case Json::Type::Int: out += std::to_string(j.asInt()); return;
      case Json::Type::Double: out += pyFloatRepr(j.asDouble()); return;
      case Json::Type::String: pyWriteString(out, j.asString()); return;
      case Json::Type::Array: {
        const JsonArray& a = j.asArray();
        if (a.empty()) { out += "[]"; return; }
        out.push_back('[');
        bool first = true;
        for (const Json& e : a) {
          if (!first) out += itemSep;
          first = false;
          newline(level + 1);
          value(e, level + 1);
        }
        newline(level);
        out.push_back(']');
        return;
      }
      case Json::Type::Object: {
        const JsonObject& m = j.asObject();
        if (m.empty()) { out += "{}"; return; }
        std::vector<const JsonObject::Item*> items;
        items.reserve(m.size());
        for (const auto& it : m) items.push_back(&it);
        if (o.sortKeys) {
          std::vector<std::pair<std::u16string, const JsonObject::Item*>> keyed;
          keyed.reserve(items.size());
          for (auto* it : items) keyed.emplace_back(utf16(it->first), it);
          // Keys are converted once, not in each comparison. Different keys with malformed bytes
          // can convert to equal text; the stable sort then keeps their insertion order.
          std::stable_sort(keyed.begin(), keyed.end(),
                           [](const auto& a, const auto& b) { return a.first < b.first; });
          for (size_t i = 0; i < keyed.size(); ++i) items[i] = keyed[i].second;
        }
        out.push_back('{');
        bool first = true;
        for (auto* it : items) {
          if (!first) out += itemSep;
          first = false;
          newline(level + 1);
          pyWriteString(out, it->first);
          out += o.keySeparator;
          value(it->second, level + 1);
        }
        newline(level);
        out.push_back('}');
        return;
      }
    }
  }
};

}  // namespace

std::string pyJsonDumps(const Json& value, const PyJsonOptions& options) {
  // indent is tested for presence, not value, so 0 also selects the bare comma. A separator set by
  // the caller wins over both defaults.
  Writer w{options, options.itemSeparator.value_or(options.indent ? "," : ", "), {}};
  w.value(value, 0);
  return std::move(w.out);
}

// Member order does not affect the result, but the number kind does: 2 and 2.0 give different
// text.
std::string canonicalJson(const Json& value) {
  PyJsonOptions o;
  o.sortKeys = true;
  o.itemSeparator = ",";
  o.keySeparator = ":";
  return pyJsonDumps(value, o);
}

// Text is judged by length alone, so "0" is true; -0.0 equals 0.0 and is false.
bool truthy(const Json& v) {
  switch (v.type()) {
    case Json::Type::Null: return false;
    case Json::Type::Bool: return v.asBool();
    case Json::Type::Int: return v.asInt() != 0;
    case Json::Type::Double: return v.asDouble() != 0.0;  // NaN is true
    case Json::Type::String: return !v.asString().empty();
    case Json::Type::Array:
    case Json::Type::Object: return v.size() != 0;
  }
  return false;
}

}  // namespace ks
