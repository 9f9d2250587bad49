// The input as JSON, for the harnesses whose parser under test starts from a parsed document.
#pragma once

#include <cstdint>
#include <optional>

#include "core/json/json.h"
#include "tests/fuzz/fuzz_temp.h"

namespace ksfuzz {

// Nothing when the bytes are not JSON: that parser has its own harness.
inline std::optional<ks::Json> parsedJson(const uint8_t* data, size_t size) {
  try {
    return ks::Json::parse(text(data, size));
  } catch (const ks::JsonParseError&) {
    return std::nullopt;
  }
}

}  // namespace ksfuzz
