// The host's one JSON value: objects keep insertion order, integers and doubles are distinct kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ks {

class Json;
using JsonArray = std::vector<Json>;
namespace detail {
struct JsonObjectAccess;
}

// Insertion-ordered map from text keys to values. Setting an existing key keeps its place.
class JsonObject {
 public:
  using Item = std::pair<std::string, Json>;
  using iterator = std::vector<Item>::iterator;
  using const_iterator = std::vector<Item>::const_iterator;

  JsonObject() = default;
  JsonObject(std::initializer_list<Item> items);

  // Defined below Json: the item list may only be used once Json is complete (clang's library checks it).
  size_t size() const;
  bool empty() const;
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  const Json* find(std::string_view key) const;
  Json* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Inserts null at the end when the key is missing.
  Json& operator[](std::string_view key);
  // Throws std::out_of_range naming the key when missing.
  const Json& at(std::string_view key) const;
  void set(std::string_view key, Json value);
  bool erase(std::string_view key);
  std::vector<std::string> keys() const;

  bool operator==(const JsonObject& other) const;

 private:
  friend struct detail::JsonObjectAccess;  // lets the parser fill a large object without a scan per key
  std::vector<Item> items_;
};

struct JsonParseError : std::runtime_error {
  JsonParseError(const std::string& msg, size_t pos) : std::runtime_error(msg), position(pos) {}
  size_t position;  // byte offset into the text
};

// Thrown by dumpUtf8() for a text that is not UTF-8.
struct JsonEncodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Thrown when a value is read as the wrong kind.
struct JsonTypeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// g++ 12 inlines the implicit move of a Json through every alternative of its variant and then warns that
// the inactive ones "may be used uninitialized"; only the active one is ever read. The pragma covers the
// class head, where those implicit members are declared.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
class Json {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
 public:
  enum class Type { Null, Bool, Int, Double, String, Array, Object };

  Json() = default;
  Json(std::nullptr_t) {}
  Json(bool b) : v_(b) {}
  Json(int i) : v_(int64_t{i}) {}
  Json(long i) : v_(int64_t{i}) {}
  Json(long long i) : v_(int64_t{i}) {}
  Json(unsigned i) : v_(int64_t{i}) {}
  Json(unsigned long i) : v_(static_cast<int64_t>(i)) {}
  Json(unsigned long long i) : v_(static_cast<int64_t>(i)) {}
  Json(double d) : v_(d) {}
  Json(float f) : v_(static_cast<double>(f)) {}
  Json(const char* s) : v_(std::string(s)) {}
  Json(std::string s) : v_(std::move(s)) {}
  Json(std::string_view s) : v_(std::string(s)) {}
  Json(JsonArray a) : v_(std::move(a)) {}
  Json(JsonObject o) : v_(std::move(o)) {}

  static Json array(std::initializer_list<Json> items = {}) { return Json(JsonArray(items)); }
  static Json object(std::initializer_list<JsonObject::Item> items = {}) { return Json(JsonObject(items)); }

  Type type() const { return static_cast<Type>(v_.index()); }
  const char* typeName() const;  // Python's name of the kind: NoneType, bool, int, float, str, list, dict
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isInt() const { return type() == Type::Int; }
  bool isDouble() const { return type() == Type::Double; }
  bool isNumber() const { return isInt() || isDouble(); }
  bool isString() const { return type() == Type::String; }
  bool isArray() const { return type() == Type::Array; }
  bool isObject() const { return type() == Type::Object; }

  bool asBool() const;
  int64_t asInt() const;      // an Int only
  double asDouble() const;    // an Int or a Double
  const std::string& asString() const;
  const JsonArray& asArray() const;
  JsonArray& asArray();
  const JsonObject& asObject() const;
  JsonObject& asObject();

  // Object conveniences. operator[] turns a null into an empty object first.
  Json& operator[](std::string_view key);
  const Json* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  const Json& at(std::string_view key) const;
  // The member, or `fallback` when this is not an object or the key is missing.
  Json get(std::string_view key, Json fallback = nullptr) const;
  void set(std::string_view key, Json value);

  // Array conveniences. push_back turns a null into an empty array first.
  void push_back(Json value);
  const Json& operator[](size_t index) const;
  Json& operator[](size_t index);
  size_t size() const;  // elements or members; 0 for scalars

  bool operator==(const Json& other) const;

  // Strict JSON plus Python's NaN, Infinity and -Infinity; numbers are read the same in every locale.
  // An integer outside 64 bits becomes the nearest double. Errors are JsonParseError with Python's
  // message, line, column and offset; nesting deeper than 512 levels is refused.
  static Json parse(std::string_view text);

  // The ordinary compact writer (worker lines, backend texts, progress events): no blanks, UTF-8 kept,
  // doubles in Python's float form so 2.0 stays 2.0, non-finite doubles as null.
  std::string dump() const;
  // The same text, always valid UTF-8, for peers that decode strictly (the worker line): a lone
  // surrogate (which parse() keeps in its 3-byte form) is written as a \u escape, as Python writes
  // it, and a text holding bytes that are not UTF-8 throws JsonEncodeError naming the byte.
  std::string dumpUtf8() const;

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, JsonArray, JsonObject> v_;
};

inline size_t JsonObject::size() const { return items_.size(); }
inline bool JsonObject::empty() const { return items_.empty(); }
inline JsonObject::iterator JsonObject::begin() { return items_.begin(); }
inline JsonObject::iterator JsonObject::end() { return items_.end(); }
inline JsonObject::const_iterator JsonObject::begin() const { return items_.begin(); }
inline JsonObject::const_iterator JsonObject::end() const { return items_.end(); }

}  // namespace ks
