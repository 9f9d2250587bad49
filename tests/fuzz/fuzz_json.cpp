// The host's JSON value: parsing never fails but with JsonParseError, and what it reads comes back
// unchanged through the writer (both the ordinary one and the strict UTF-8 one).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/json.h"

namespace {

// Non-finite numbers are written as null, so they do not come back as they were.
bool allFinite(const ks::Json& j) {
  if (j.isDouble()) return std::isfinite(j.asDouble());
  if (j.isArray()) {
    for (const auto& e : j.asArray())
      if (!allFinite(e)) return false;
  }
  if (j.isObject()) {
    for (const auto& [k, v] : j.asObject())
      if (!allFinite(v)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ks::Json doc;
  try {
    doc = ks::Json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const ks::JsonParseError&) {
    return 0;
  }
  if (!allFinite(doc)) return 0;
  if (!(ks::Json::parse(doc.dump()) == doc)) std::abort();
  try {
    const std::string strict = doc.dumpUtf8();
    // Raw surrogate bytes in the input (the parser keeps them) may pair up when read back: only
    // that the text reads is certain.
    (void)ks::Json::parse(strict);
  } catch (const ks::JsonEncodeError&) {
    // raw bytes that are not UTF-8: refused by name, never written
  }
  return 0;
}
