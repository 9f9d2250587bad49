// Small JSON value, parser and compact writer shared by the backend libraries.
// Numbers are doubles; the writer prints them with "%.17g" and writes non-finite ones as null.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ksjson {

struct Value {
  int32_t kind = 0;  // 0 null, 1 bool, 2 number, 3 string, 4 array, 5 object
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;  // document order, duplicates kept

  enum Kind : int32_t { kNull = 0, kBool = 1, kNumber = 2, kString = 3, kArray = 4, kObject = 5 };

  // Declared here and defaulted below the struct: a member list of pairs holding Value may only be
  // built, copied and destroyed once Value is complete (clang's library checks it).
  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  // First member with this key, or null when absent or when this is not an object.
  const Value* get(const std::string& key) const;
  // The first member's string, else the fallback.
  std::string str(const std::string& key, const std::string& fallback) const;
  // The first member's number, else the fallback.
  double num(const std::string& key, double fallback) const;
};

inline Value::Value() = default;
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;

struct Parser {
  const char* cur = "";

  bool value(Value& out, int depth);
  bool string(std::string& out);
  // Reads past one value as value() would, building nothing; false where value() fails.
  bool skip(int depth);
  void ws();
};

// The members of the object whose "{" is at the cursor: on_member gets each key with the cursor before its
// value and reads or skips that value. False where parse would fail.
template <class OnMember>
bool members(Parser& p, OnMember on_member) {
  ++p.cur;
  p.ws();
  if (*p.cur == '}') {
    ++p.cur;
    return true;
  }
  std::string key;
  for (;;) {
    p.ws();
    key.clear();
    if (!p.string(key)) return false;
    p.ws();
    if (*p.cur != ':') return false;
    ++p.cur;
    if (!on_member(key)) return false;
    p.ws();
    if (*p.cur == ',') {
      ++p.cur;
      continue;
    }
    if (*p.cur == '}') {
      ++p.cur;
      return true;
    }
    return false;
  }
}

// Parses a whole document; a null text is the empty text. On failure: null value, *ok false.
Value parse(const char* text, bool* ok = nullptr);

struct Writer {
  std::string out;

  explicit Writer(char bracket);

  void key(const std::string& k);
  void open(char bracket);
  void close(char bracket);
  void str(const std::string& s);
  void num(double x);
  void integer(int64_t i);
  void boolean(bool b);
  void null();
  // Appends an already written JSON value unchanged.
  void raw(const std::string& json);

 private:
  // Before every value: a comma unless it is the first of its array or object, or a member's value.
  void separate();

  std::vector<bool> first_;
  bool after_key_ = false;
};

}  // namespace ksjson
