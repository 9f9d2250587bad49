/*
 * Turns JSON messages into prefixed text lines and back. Decoding checks the prefix, then UTF-8,
 * then JSON, and yields nothing at the first check that fails. One strict UTF-8 scan serves both
 * the decoder and the public checks.
 */
#include "core/worker/worker_protocol.h"

#include <cstdio>

#include "core/json/utf8.h"
#include "core/results/json_safe.h"

namespace ks {

std::string encodeWorkerLine(const Json& message) {
  std::string line(kWorkerLinePrefix);
  line += clean(message).dumpUtf8();
  return line;
}

std::optional<JsonObject> decodeWorkerLine(std::string_view line, std::string* fault) {
  if (line.substr(0, kWorkerLinePrefix.size()) != kWorkerLinePrefix) return std::nullopt;
  // Only the UTF-8 failure goes through here; the other empty results leave fault as the caller
  // set it.
  auto refuse = [&](std::string why) -> std::optional<JsonObject> {
    if (fault) *fault = std::move(why);
    return std::nullopt;
  };
  const std::string_view payload = line.substr(kWorkerLinePrefix.size());
  if (const size_t ok = strictUtf8Prefix(payload); ok != payload.size()) {
    char byte[8];
    // The unsigned cast keeps a byte such as 0xFF from widening to 0xFFFFFFFF. The offset counts
    // from the payload, not from the line start.
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(payload[ok]));
    return refuse(std::string("not UTF-8 (byte ") + byte + " at offset " + std::to_string(ok) + ")");
  }
  try {
    Json value = Json::parse(payload);
    if (!value.isObject()) return std::nullopt;
    return std::move(value.asObject());
  } catch (const JsonParseError&) {
    return std::nullopt;  // skipped like any other line that is no message
  }
}

std::optional<std::string> messageType(const JsonObject& message) {
  const Json* type = message.find("type");
  if (type == nullptr || !type->isString()) return std::nullopt;
  return type->asString();
}

// For the bytes 61 C3 A9 FF the scan steps by 1, then by 2, and returns 3, the index of the bad
// byte.
size_t strictUtf8Prefix(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const size_t n = utf8::validLength(s, i);
    if (n == 0) return i;
    i += n;
  }
  return i;
}

bool isStrictUtf8(std::string_view bytes) { return strictUtf8Prefix(bytes) == bytes.size(); }

}  // namespace ks
