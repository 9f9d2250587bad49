/*
 * Reads JSON text into Value trees and writes JSON piece by piece. Parser descends recursively
 * over a NUL-terminated text with one cursor: value() picks string(), scalar(), arrayItems() or
 * members() by the first character, and skip() walks a value without keeping it. A false result
 * leaves the cursor where parsing stopped and the output partly filled, so parse() then answers an
 * empty Value. Writer holds one flag per open bracket, from which separate() decides on commas.
 * Numbers pass through the C locale in both directions.
 */
#include "backends/common/ksjson.h"

#include "backends/common/ascii.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace ksjson {
namespace {

// Bounds the recursion. The outermost value has depth 0, so 64 nested containers are accepted and
// the 65th fails.
constexpr int kMaxDepth = 64;

locale_t cLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

// cp comes from four hex digits and is at most 0xFFFF, so three bytes are the longest form. 0x20AC
// becomes E2 82 AC.
void appendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// strncmp stops at the text's NUL, so a literal cut short by the end of the input is not read
// past.
bool startsWith(const char* p, const char* lit) { return std::strncmp(p, lit, std::strlen(lit)) == 0; }

}  // namespace

// Searches in order, so the first of duplicate keys wins. The pointer refers into this Value and
// lasts only as long as its members stay unchanged.
const Value* Value::get(const std::string& key) const {
  if (kind != kObject) return nullptr;
  for (const auto& m : members)
    if (m.first == key) return &m.second;
  return nullptr;
}

std::string Value::str(const std::string& key, const std::string& fallback) const {
  const Value* v = get(key);
  // A member of another kind, null included, counts as absent and gives the fallback.
  return v && v->kind == kString ? v->text : fallback;
}

double Value::num(const std::string& key, double fallback) const {
  const Value* v = get(key);
  return v && v->kind == kNumber ? v->number : fallback;
}

void Parser::ws() {
  while (ksc::ascii::is_json_space(*cur)) ++cur;
}

// Needs the cursor on the opening quote and appends to out without clearing it. On success the
// cursor stands behind the closing quote.
bool Parser::string(std::string& out) {
  if (*cur != '"') return false;
  ++cur;
  for (;;) {
    char c = *cur;
    if (c == '\0') return false;
    ++cur;
    if (c == '"') return true;
    if (c != '\\') {
      out += c;
      continue;
    }
    char e = *cur;
    if (e == '\0') return false;
    ++cur;
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        unsigned cp = 0;
        for (int i = 0; i < 4; ++i) {
          int d = ksc::ascii::hex_value(cur[i]);  // stops at the NUL, which is no hex digit
          if (d < 0) return false;
          // Each digit shifts the earlier ones by four bits: the digits 00e9 give 14 × 16 + 9 =
          // 233.
          cp = cp * 16 + static_cast<unsigned>(d);
        }
        cur += 4;
        appendUtf8(out, cp);
        break;
      }
      // Covers the quote, the backslash and the slash, which stand for themselves.
      default: out += e; break;
    }
  }
}

namespace {

// After "[": the elements up to the closing bracket.
bool arrayItems(Parser& p, Value& out, int depth) {
  out.kind = Value::kArray;
  if (*p.cur == ']') {
    ++p.cur;
    return true;
  }
  for (;;) {
    Value item;
    if (!p.value(item, depth + 1)) return false;
    out.items.push_back(std::move(item));
    p.ws();
    if (*p.cur == ',') {
      // After a comma another value must follow: in "[1,]" value() meets the bracket, finds no
      // number and fails.
      ++p.cur;
      continue;
    }
    if (*p.cur == ']') {
      ++p.cur;
      return true;
    }
    return false;
  }
}

// true, false, null or a number.
bool scalar(Parser& p, Value& out) {
  if (startsWith(p.cur, "true")) {
    out.kind = Value::kBool;
    out.boolean = true;
    p.cur += 4;
    return true;
  }
  if (startsWith(p.cur, "false")) {
    out.kind = Value::kBool;
    out.boolean = false;
    p.cur += 5;
    return true;
  }
  if (startsWith(p.cur, "null")) {
    out.kind = Value::kNull;
    p.cur += 4;
    return true;
  }
  char* end = nullptr;
  // The fixed locale makes "1.5" read as 1.5 even where the host's locale uses a decimal comma.
  double d = strtod_l(p.cur, &end, cLocale());
  // No character consumed means that no value starts here; an empty text ends up here as well.
  if (end == p.cur) return false;
  p.cur = end;
  out.kind = Value::kNumber;
  out.number = d;
  return true;
}

}  // namespace

bool Parser::value(Value& out, int depth) {
  ws();
  const char c = *cur;
  if (c == '"') {
    out.kind = Value::kString;
    return string(out.text);
  }
  if (c != '[' && c != '{') return scalar(*this, out);
  // Tested after strings and scalars, so those are still accepted inside the deepest permitted
  // container.
  if (depth >= kMaxDepth) return false;
  if (c == '{') {
    out.kind = Value::kObject;
    // members() is entered with the cursor still on the brace, unlike arrayItems(). Duplicate keys
    // are all kept, in text order.
    return members(*this, [&](const std::string& key) {
      Value v;
      if (!value(v, depth + 1)) return false;
      out.members.emplace_back(key, std::move(v));
      return true;
    });
  }
  ++cur;
  ws();
  return arrayItems(*this, out, depth);
}

bool Parser::skip(int depth) {
  ws();
  const char c = *cur;
  if (c == '"') {
    // Escapes are checked as string() checks them; nothing is kept.
    ++cur;
    for (;;) {
      const char s = *cur;
      if (s == '\0') return false;
      ++cur;
      if (s == '"') return true;
      if (s != '\\') continue;
      const char e = *cur;
      if (e == '\0') return false;
      ++cur;
      if (e == 'u') {
        for (int i = 0; i < 4; ++i)
          if (ksc::ascii::hex_value(cur[i]) < 0) return false;
        cur += 4;
      }
    }
  }
  if (c == '[' || c == '{') {
    if (depth >= kMaxDepth) return false;
    ++cur;
    ws();
    const char close = c == '[' ? ']' : '}';
    // The empty container is settled before the loop, so that inside it each round can insist on
    // an element.
    if (*cur == close) {
      ++cur;
      return true;
    }
    for (;;) {
      if (c == '{') {
        ws();
        if (*cur != '"' || !skip(depth + 1)) return false;  // a key: a string, so no depth is used
        ws();
        if (*cur != ':') return false;
        ++cur;
      }
      if (!skip(depth + 1)) return false;
      ws();
      if (*cur == ',') {
        ++cur;
        continue;
      }
      if (*cur == close) {
        ++cur;
        return true;
      }
      return false;
    }
  }
  Value scalar;  // true, false, null or a number: nothing is allocated for them
  return value(scalar, depth);
}

Value parse(const char* text, bool* ok) {
  Parser p;
  // A null text is read as an empty one, which holds no value and so fails.
  p.cur = text ? text : "";
  Value v;
  p.ws();
  bool good = p.value(v, 0);
  if (good) {
    p.ws();
    // Only blanks may follow the value: "1 2" parses the 1 and is then rejected.
    good = *p.cur == '\0';
  }
  if (ok) *ok = good;
  return good ? v : Value{};
}

// The opening bracket is written at once with its own flag, so the caller ends the text with the
// matching close().
Writer::Writer(char bracket) : out(1, bracket), first_{true} {}

// Runs before each key and value. In {"a":1,"b":2} the key a clears the first flag, its value uses
// up after_key_ and gets no comma, and the key b finds the flag cleared and writes one.
void Writer::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (first_.back()) {
    first_.back() = false;
    return;
  }
  out += ',';
}

void Writer::key(const std::string& k) {
  str(k);
  out += ':';
  // Set after str(), whose own separate() would otherwise take the key for a value and leave out
  // the comma before it.
  after_key_ = true;
}

void Writer::open(char bracket) {
  // Must precede the push, since the comma belongs to the enclosing container.
  separate();
  out += bracket;
  first_.push_back(true);
}

void Writer::close(char bracket) {
  out += bracket;
  if (!first_.empty()) first_.pop_back();
}

void Writer::str(const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  separate();
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void Writer::num(double x) {
  separate();
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  char buf[40];
  // uselocale affects only the calling thread, and the previous locale is restored right after.
  // Seventeen significant digits bring back the same double: 0.1 is written as
  // 0.10000000000000001.
  locale_t prev = uselocale(cLocale());
  std::snprintf(buf, sizeof buf, "%.17g", x);
  uselocale(prev);
  out += buf;
}

void Writer::integer(int64_t i) {
  separate();
  out += std::to_string(i);
}

void Writer::boolean(bool b) {
  separate();
  out += b ? "true" : "false";
}

void Writer::null() {
  separate();
  out += "null";
}

// The text is inserted unchecked, so it must be one complete JSON value; only the comma before it
// is handled here.
void Writer::raw(const std::string& json) {
  separate();
  out += json;
}

}  // namespace ksjson
