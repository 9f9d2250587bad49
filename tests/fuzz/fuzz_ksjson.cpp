// The backend libraries' JSON: parsing never crashes, and a parsed document written back with the
// library's own writer parses to the same document.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backends/common/ksjson.h"

namespace {

// Recurses depth first, so the writer's open and close calls nest as the document does; a kind
// without a case of its own goes out as null.
void write(ksjson::Writer& w, const ksjson::Value& v) {
  switch (v.kind) {
    case ksjson::Value::kBool: w.boolean(v.boolean); break;
    case ksjson::Value::kNumber: w.num(v.number); break;
    case ksjson::Value::kString: w.str(v.text); break;
    case ksjson::Value::kArray:
      w.open('[');
      for (const auto& e : v.items) write(w, e);
      w.close(']');
      break;
    case ksjson::Value::kObject:
      w.open('{');
      for (const auto& [k, e] : v.members) {
        w.key(k);
        write(w, e);
      }
      w.close('}');
      break;
    default: w.null();
  }
}

// Kinds are compared first, so the switch on one side's kind reads the matching field of both.
bool same(const ksjson::Value& a, const ksjson::Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case ksjson::Value::kBool: return a.boolean == b.boolean;
    case ksjson::Value::kNumber: return std::isfinite(a.number) ? a.number == b.number : b.kind == ksjson::Value::kNumber;
    case ksjson::Value::kString: return a.text == b.text;
    case ksjson::Value::kArray:
      if (a.items.size() != b.items.size()) return false;
      for (size_t i = 0; i < a.items.size(); ++i)
        if (!same(a.items[i], b.items[i])) return false;
      return true;
    // Members are matched by position, so the round trip must keep their order and any repeated
    // key, not just the set of names.
    case ksjson::Value::kObject:
      if (a.members.size() != b.members.size()) return false;
      for (size_t i = 0; i < a.members.size(); ++i)
        if (a.members[i].first != b.members[i].first || !same(a.members[i].second, b.members[i].second)) return false;
      return true;
    default: return true;
  }
}

// One non-finite number at any depth makes the whole document false.
bool finite(const ksjson::Value& v) {
  if (v.kind == ksjson::Value::kNumber) return std::isfinite(v.number);
  for (const auto& e : v.items)
    if (!finite(e)) return false;
  for (const auto& [k, e] : v.members)
    if (!finite(e)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The parser gets a pointer and no length, so a NUL byte inside the input ends the text there.
  const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated for the parser
  bool ok = false;
  const ksjson::Value doc = ksjson::parse(text.c_str(), &ok);
  // JSON has no notation for infinity or NaN, so such a document cannot make the round trip.
  if (!ok || !finite(doc)) return 0;
  // The document becomes the sole element of an outer array: 5 is written as [5], which is why
  // exactly one item must come back.
  ksjson::Writer w('[');
  write(w, doc);
  w.close(']');
  bool again = false;
  const ksjson::Value back = ksjson::parse(w.out.c_str(), &again);
  if (!again || back.items.size() != 1 || !same(back.items[0], doc)) std::abort();
  return 0;
}
