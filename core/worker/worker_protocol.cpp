#include "core/worker/worker_protocol.h"

#include "core/results/json_safe.h"

namespace ks {

std::string encodeWorkerLine(const Json& message) {
  std::string line(kWorkerLinePrefix);
  line += clean(message).dump();
  return line;
}

std::optional<JsonObject> decodeWorkerLine(std::string_view line) {
  if (line.substr(0, kWorkerLinePrefix.size()) != kWorkerLinePrefix) return std::nullopt;
  const std::string_view payload = line.substr(kWorkerLinePrefix.size());
  if (!isStrictUtf8(payload)) return std::nullopt;
  try {
    Json value = Json::parse(payload);
    if (!value.isObject()) return std::nullopt;
    return std::move(value.asObject());
  } catch (const JsonParseError&) {
    return std::nullopt;
  }
}

std::optional<std::string> messageType(const JsonObject& message) {
  const Json* type = message.find("type");
  if (type == nullptr || !type->isString()) return std::nullopt;
  return type->asString();
}

size_t strictUtf8Prefix(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < n) {
    const unsigned char c = byte(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return i;
    }
    if (i + len > n) return i;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return i;
    for (size_t k = 2; k < len; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return i;
    }
    i += len;
  }
  return n;
}

bool isStrictUtf8(std::string_view bytes) { return strictUtf8Prefix(bytes) == bytes.size(); }

}  // namespace ks
