/*
 * Holds JSON values as a tree, reads them from text and writes them back without spaces. An object
 * is a vector of key and value pairs in insertion order, so lookups scan it and output keeps that
 * order. The parser is a recursive descent over one text with a single cursor; each step leaves
 * the cursor just past what it consumed, and a failure throws with its position. The writer walks
 * the tree and appends to one string, with a strict flag that decides whether bytes outside ASCII
 * are checked. NaN and the infinities can be read but are written as null.
 */
#include "core/json/json.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <unordered_map>

#include "core/json/py_json.h"
#include "core/json/utf8.h"

namespace ks {

// ---- JsonObject ----

JsonObject::JsonObject(std::initializer_list<Item> items) {
  // Going through set means a key listed twice keeps its first place and takes the last value.
  for (const auto& it : items) set(it.first, it.second);
}

const Json* JsonObject::find(std::string_view key) const {
  for (const auto& it : items_)
    if (it.first == key) return &it.second;
  return nullptr;
}

Json* JsonObject::find(std::string_view key) {
  for (auto& it : items_)
    if (it.first == key) return &it.second;
  return nullptr;
}

// A missing key is appended with a null value. The reference points into the vector, so a later
// insertion or erasure can leave it dangling.
Json& JsonObject::operator[](std::string_view key) {
  if (Json* j = find(key)) return *j;
  items_.emplace_back(std::string(key), Json());
  return items_.back().second;
}

const Json& JsonObject::at(std::string_view key) const {
  if (const Json* j = find(key)) return *j;
  throw std::out_of_range("missing key \"" + std::string(key) + "\"");
}

void JsonObject::set(std::string_view key, Json value) { (*this)[key] = std::move(value); }

// Later items move up one place, so the order of the rest is kept. Stopping at the first match is
// enough because keys are unique.
bool JsonObject::erase(std::string_view key) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->first == key) {
      items_.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<std::string> JsonObject::keys() const {
  std::vector<std::string> out;
  out.reserve(items_.size());
  for (const auto& it : items_) out.push_back(it.first);
  return out;
}

// Order counts, as the vectors are compared item by item: {"a":1,"b":2} differs from
// {"b":2,"a":1}.
bool JsonObject::operator==(const JsonObject& other) const { return items_ == other.items_; }

// ---- Json ----

const char* Json::typeName() const {
  // Python's type names, which wrongKind puts into its messages, as in "expected int, got str".
  switch (type()) {
    case Type::Null: return "NoneType";
    case Type::Bool: return "bool";
    case Type::Int: return "int";
    case Type::Double: return "float";
    case Type::String: return "str";
    case Type::Array: return "list";
    case Type::Object: return "dict";
  }
  return "?";
}

namespace {
[[noreturn]] void wrongKind(const Json& j, const char* want) {
  throw JsonTypeError(std::string("expected ") + want + ", got " + j.typeName());
}
}  // namespace

bool Json::asBool() const {
  if (!isBool()) wrongKind(*this, "bool");
  return std::get<bool>(v_);
}
int64_t Json::asInt() const {
  if (!isInt()) wrongKind(*this, "int");
  return std::get<int64_t>(v_);
}
double Json::asDouble() const {
  // Integers are accepted too; beyond 2^53 in magnitude the result may be rounded. asInt does not
  // accept a double in return.
  if (isInt()) return static_cast<double>(std::get<int64_t>(v_));
  if (!isDouble()) wrongKind(*this, "float");
  return std::get<double>(v_);
}
const std::string& Json::asString() const {
  if (!isString()) wrongKind(*this, "str");
  return std::get<std::string>(v_);
}
const JsonArray& Json::asArray() const {
  if (!isArray()) wrongKind(*this, "list");
  return std::get<JsonArray>(v_);
}
JsonArray& Json::asArray() {
  if (!isArray()) wrongKind(*this, "list");
  return std::get<JsonArray>(v_);
}
const JsonObject& Json::asObject() const {
  if (!isObject()) wrongKind(*this, "dict");
  return std::get<JsonObject>(v_);
}
JsonObject& Json::asObject() {
  if (!isObject()) wrongKind(*this, "dict");
  return std::get<JsonObject>(v_);
}

Json& Json::operator[](std::string_view key) {
  // A null turns into an empty object on first use, so nested keys can be assigned without
  // creating each level. Other kinds are not replaced: asObject throws.
  if (isNull()) v_ = JsonObject();
  return asObject()[key];
}
// On a value that is not an object this finds nothing, while at() throws JsonTypeError there.
const Json* Json::find(std::string_view key) const { return isObject() ? asObject().find(key) : nullptr; }
const Json& Json::at(std::string_view key) const { return asObject().at(key); }
Json Json::get(std::string_view key, Json fallback) const {
  const Json* j = find(key);
  // The fallback stands in for a missing key only; a key that is present with null gives null.
  return j ? *j : fallback;
}
void Json::set(std::string_view key, Json value) { (*this)[key] = std::move(value); }

void Json::push_back(Json value) {
  if (isNull()) v_ = JsonArray();
  asArray().push_back(std::move(value));
}
const Json& Json::operator[](size_t index) const { return asArray().at(index); }
Json& Json::operator[](size_t index) { return asArray().at(index); }
// Scalars count as 0, strings included, whatever their length.
size_t Json::size() const {
  if (isArray()) return asArray().size();
  if (isObject()) return asObject().size();
  return 0;
}

// The kind is compared before the value, so the integer 1 and the double 1.0 are unequal, and a
// NaN makes a tree unequal to itself.
bool Json::operator==(const Json& other) const { return v_ == other.v_; }

// ---- parser ----

namespace detail {
// Lets the parser append to an object's items directly, without the scan that set makes for each
// key. Whoever uses it must keep the keys unique.
struct JsonObjectAccess {
  static std::vector<JsonObject::Item>& items(JsonObject& o) { return o.items_; }
};
}  // namespace detail

namespace {

// strtod follows LC_NUMERIC, which a desktop program may set to a locale with a decimal comma.
double parseDouble(const std::string& text) {
  // Created on the first call and kept for the life of the program, so later calls pay nothing for
  // it.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  return c ? strtod_l(text.c_str(), nullptr, c) : std::strtod(text.c_str(), nullptr);
}

// Bounds the recursion of value, array and object, so deeply nested text ends in a parse error
// instead of exhausting the stack. The outermost value has depth 0; one at depth 512 is still
// read.
constexpr int kMaxDepth = 512;

class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  Json parseDocument() {
    skipWs();
    Json v = value(0);
    skipWs();
    if (p_ != t_.size()) fail("Extra data");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const { fail(what, p_); }
  // Lines and columns count from 1 and `at` from 0, all in bytes, so a two-byte character advances
  // the column by two. The text is rescanned from its start, which costs nothing until a parse
  // fails.
  [[noreturn]] void fail(const std::string& what, size_t at) const {
    size_t line = 1, col = 1;
    for (size_t i = 0; i < at && i < t_.size(); ++i) {
      if (t_[i] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    throw JsonParseError(what + ": line " + std::to_string(line) + " column " + std::to_string(col) +
                             " (char " + std::to_string(at) + ")",
                         at);
  }

  void skipWs() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
  }
  // substr stops at the end of the text, so a rest that is too short simply compares unequal. It
  // throws if p_ is past the end, so the cursor must never go beyond t_.size().
  bool startsWith(std::string_view w) const { return t_.substr(p_, w.size()) == w; }

  // Chooses by the first character, so callers skip white space first. A word that only begins
  // like a literal, such as "nul", leaves the switch and fails at its first character.
  Json value(int depth) {
    if (depth > kMaxDepth) fail("Nesting too deep");
    if (p_ >= t_.size()) fail("Expecting value");
    char c = t_[p_];
    switch (c) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': return Json(string());
      case 't':
        if (startsWith("true")) { p_ += 4; return Json(true); }
        break;
      case 'f':
        if (startsWith("false")) { p_ += 5; return Json(false); }
        break;
      case 'n':
        if (startsWith("null")) { p_ += 4; return Json(); }
        break;
      case 'N':
        if (startsWith("NaN")) { p_ += 3; return Json(std::numeric_limits<double>::quiet_NaN()); }
        break;
      case 'I':
        if (startsWith("Infinity")) { p_ += 8; return Json(std::numeric_limits<double>::infinity()); }
        break;
      case '-':
        // Must come before number(), which insists on a digit after the minus sign.
        if (startsWith("-Infinity")) { p_ += 9; return Json(-std::numeric_limits<double>::infinity()); }
        return number();
      default:
        if (c >= '0' && c <= '9') return number();
    }
    fail("Expecting value");
  }

  Json number() {
    size_t start = p_;
    bool isFloat = false;
    if (t_[p_] == '-') ++p_;
    if (p_ >= t_.size() || !std::isdigit(static_cast<unsigned char>(t_[p_]))) fail("Expecting value", start);
    // A leading zero ends the integer part, so the digits after it stay unread for the caller to
    // refuse.
    if (t_[p_] == '0') {
      ++p_;
    } else {
      while (p_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[p_]))) ++p_;
    }
    if (p_ < t_.size() && t_[p_] == '.') {
      size_t dot = p_++;
      if (p_ >= t_.size() || !std::isdigit(static_cast<unsigned char>(t_[p_]))) {
        p_ = dot;  // "1." : the number ends before the point, as Python reads it
      } else {
        isFloat = true;
        while (p_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[p_]))) ++p_;
      }
    }
    if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
      size_t e = p_++;
      if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
      if (p_ >= t_.size() || !std::isdigit(static_cast<unsigned char>(t_[p_]))) {
        // An exponent without digits is given back: "1e+" yields 1 with the cursor on the "e".
        p_ = e;
      } else {
        isFloat = true;
        while (p_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[p_]))) ++p_;
      }
    }
    std::string text(t_.substr(start, p_ - start));
    if (!isFloat) {
      // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
      // turn a good integer into a double. 9223372036854775807 stays an integer;
      // 9223372036854775808 takes the double path below.
      errno = 0;
      char* end = nullptr;
      long long v = std::strtoll(text.c_str(), &end, 10);
      if (errno != ERANGE && end && *end == '\0') return Json(static_cast<int64_t>(v));
      // Beyond 64 bits: keep it as the nearest double rather than fail.
    }
    return Json(parseDouble(text));
  }

  // Reads four hex digits from `at` without moving the cursor, so string() can look at a second
  // escape before accepting it. `at` follows the "u", which is why failures point to at - 1.
  unsigned hex4(size_t at) {
    if (at + 4 > t_.size()) fail("Invalid \\uXXXX escape", at - 1);
    unsigned v = 0;
    for (size_t i = 0; i < 4; ++i) {
      char c = t_[at + i];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else fail("Invalid \\uXXXX escape", at - 1);
    }
    return v;
  }

  // Starts on the opening quote and ends past the closing one. Bytes from 0x80 up are copied
  // unchecked, so a parsed string can hold text that is not UTF-8; dumpUtf8 is where that is
  // noticed.
  std::string string() {
    size_t open = p_++;
    std::string out;
    while (true) {
      if (p_ >= t_.size()) fail("Unterminated string starting at", open);
      unsigned char c = static_cast<unsigned char>(t_[p_]);
      if (c == '"') { ++p_; return out; }
      if (c < 0x20) fail("Invalid control character at");
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        ++p_;
        continue;
      }
      if (p_ + 1 >= t_.size()) fail("Unterminated string starting at", open);
      char e = t_[p_ + 1];
      p_ += 2;
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          unsigned cp = hex4(p_);
          p_ += 4;
          if (cp >= 0xD800 && cp < 0xDC00 && startsWith("\\u")) {
            unsigned lo = hex4(p_ + 2);
            if (lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              p_ += 6;
            }
          }
          utf8::append(out, cp);  // a lone surrogate is kept as its own 3-byte form
          break;
        }
        default: fail("Invalid \\escape", p_ - 2);
      }
    }
  }

  Json array(int depth) {
    ++p_;
    JsonArray out;
    skipWs();
    // An empty array is accepted only here, before the first element. After a comma a value must
    // follow, so "[1,]" fails with "Expecting value".
    if (p_ < t_.size() && t_[p_] == ']') { ++p_; return Json(std::move(out)); }
    while (true) {
      skipWs();
      out.push_back(value(depth + 1));
      skipWs();
      if (p_ < t_.size() && t_[p_] == ',') { ++p_; continue; }
      if (p_ < t_.size() && t_[p_] == ']') { ++p_; return Json(std::move(out)); }
      fail("Expecting ',' delimiter");
    }
  }

  Json object(int depth) {
    ++p_;
    JsonObject out;
    auto& items = detail::JsonObjectAccess::items(out);
    std::unordered_map<std::string, size_t> index;  // built once the object is too big to scan
    // Small objects are cheaper to scan than to hash. The 17th distinct key builds the index over
    // all 17 items, and from then on each key goes through it, so large objects avoid a scan per
    // key.
    constexpr size_t kScanLimit = 16;
    auto put = [&](std::string key, Json v) {
      // A repeated key keeps its first place and takes the last value, as Python's dict does.
      if (items.size() <= kScanLimit) {
        for (auto& it : items) {
          if (it.first == key) { it.second = std::move(v); return; }
        }
        items.emplace_back(std::move(key), std::move(v));
        if (items.size() > kScanLimit)
          for (size_t i = 0; i < items.size(); ++i) index.emplace(items[i].first, i);
        return;
      }
      // items.size() is the place a new item will take, so index and vector must grow together.
      // The key is copied into the index because the vector receives the original. For a repeated
      // key emplace changes nothing and pos gives the earlier place.
      auto [pos, fresh] = index.emplace(key, items.size());
      if (fresh) items.emplace_back(std::move(key), std::move(v));
      else items[pos->second].second = std::move(v);
    };
    skipWs();
    if (p_ < t_.size() && t_[p_] == '}') { ++p_; return Json(std::move(out)); }
    while (true) {
      skipWs();
      // Reached after a comma as well, so a trailing comma as in {"a":1,} is refused here.
      if (p_ >= t_.size() || t_[p_] != '"') fail("Expecting property name enclosed in double quotes");
      std::string key = string();
      skipWs();
      if (p_ >= t_.size() || t_[p_] != ':') fail("Expecting ':' delimiter");
      ++p_;
      skipWs();
      put(std::move(key), value(depth + 1));
      skipWs();
      if (p_ < t_.size() && t_[p_] == ',') { ++p_; continue; }
      if (p_ < t_.size() && t_[p_] == '}') { ++p_; return Json(std::move(out)); }
      fail("Expecting ',' delimiter");
    }
  }

  // Only a view: the text must outlive the parser. The strings in the result are copies and do not
  // depend on it.
  std::string_view t_;
  size_t p_ = 0;
};

void hexEscape(std::string& out, uint32_t u) {
  static const char* hex = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(u >> shift) & 15]);
}

// Bytes from `at` on that the strict writer must not copy as they are: escapes lone surrogates and
// refuses anything else that is not UTF-8. Returns how many bytes it consumed.
size_t strictNonAscii(std::string& out, const std::string& s, size_t at) {
  if (size_t n = utf8::validLength(s, at)) {
    out.append(s, at, n);
    return n;
  }
  // The counterpart of the parser's lone surrogates: one read from an escape goes out as an escape
  // again, which keeps the output valid UTF-8.
  if (uint32_t u = utf8::surrogateAt(s, at)) {
    hexEscape(out, u);
    return 3;
  }
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(s[at]));
  throw JsonEncodeError(std::string("text is not UTF-8: byte ") + byte + " at offset " + std::to_string(at));
}

void dumpString(std::string& out, const std::string& s, bool strict) {
  out.push_back('"');
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (strict && c >= 0x80) {
      // The loop adds one more itself: a three-byte character moves `i` by 2 here and by 1 there.
      i += strictNonAscii(out, s, i) - 1;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          hexEscape(out, c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

void dumpValue(std::string& out, const Json& j, bool strict) {
  switch (j.type()) {
    case Json::Type::Null: out += "null"; break;
    case Json::Type::Bool: out += j.asBool() ? "true" : "false"; break;
    case Json::Type::Int: out += std::to_string(j.asInt()); break;
    case Json::Type::Double: {
      double d = j.asDouble();
      // JSON has no notation for NaN or the infinities, so they become null and read back as null,
      // not as numbers.
      out += std::isfinite(d) ? pyFloatRepr(d) : "null";
      break;
    }
    case Json::Type::String: dumpString(out, j.asString(), strict); break;
    case Json::Type::Array: {
      out.push_back('[');
      bool first = true;
      for (const Json& e : j.asArray()) {
        if (!first) out.push_back(',');
        first = false;
        dumpValue(out, e, strict);
      }
      out.push_back(']');
      break;
    }
    case Json::Type::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, v] : j.asObject()) {
        if (!first) out.push_back(',');
        first = false;
        dumpString(out, k, strict);
        out.push_back(':');
        dumpValue(out, v, strict);
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

Json Json::parse(std::string_view text) { return Parser(text).parseDocument(); }

// Copies bytes outside ASCII as they are, so malformed text passes through without an error.
std::string Json::dump() const {
  std::string out;
  dumpValue(out, *this, false);
  return out;
}

// Throws JsonEncodeError on a string or key that is neither UTF-8 nor a lone surrogate; the
// partial output is discarded with it.
std::string Json::dumpUtf8() const {
  std::string out;
  dumpValue(out, *this, true);
  return out;
}

}  // namespace ks
