/*
 * Turns the JSON component table into maps keyed by content digest and by platform, and keeps the
 * manifest bytes with their digest. compiled() decodes the built-in data and passes it to
 * fromJson, which throws ComponentTableError at the first value of the wrong type, so no
 * half-filled table reaches a caller. The manifest digest and nvidiaListSha give the store its
 * folder names, so a change in how either is computed moves those folders.
 */
#include "core/components/component_table.h"

#include <algorithm>
#include <vector>

#include "core/config/release_data.h"
#include "core/digest/sha256.h"
#include "core/encoding/base64.h"
#include "core/json/py_text.h"

namespace ks {

namespace {

// The result refers into `row`, which must outlive it. A row that is not an object has no sha to
// name it by, so the message prints the whole row.
const Json& member(const Json& row, const char* key, bool text) {
  const Json* v = row.isObject() ? row.find(key) : nullptr;
  if (v == nullptr || (text ? !v->isString() : !v->isNumber())) {
    throw ComponentTableError(std::string("component table row ") + (row.isObject() ? row.get("sha").dump() : row.dump()) +
                              ": \"" + key + "\" must be " + (text ? "a text" : "a number"));
  }
  return *v;
}

int64_t sizeOf(const Json& row, const char* key) {
  const Json& v = member(row, key, false);
  if (v.isInt()) return v.asInt();
  // Any number is truncated, but only one that an int64 holds converts (2^63 itself does not).
  const double d = v.asDouble();
  // The negated range test also rejects NaN, for which both comparisons are false. Casting a value
  // outside the range would be undefined behaviour; 12.7 passes and becomes 12.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) {
    throw ComponentTableError(std::string("component table row ") + row.get("sha").dump() + ": \"" + key +
                              "\" must be a number of bytes that fits in 64 bits, not " + v.dump());
  }
  return static_cast<int64_t>(d);
}

}  // namespace

Component Component::fromJson(const Json& row) {
  Component c;
  c.sha = member(row, "sha", true).asString();
  c.kind = member(row, "kind", true).asString();
  c.size = sizeOf(row, "size");
  c.gzSize = sizeOf(row, "gz_size");
  c.gzSha = member(row, "gz_sha", true).asString();
  return c;
}

Json Component::toJson() const {
  return Json::object({{"gz_sha", gzSha}, {"gz_size", gzSize}, {"kind", kind}, {"sha", sha}, {"size", size}});
}

ComponentTable ComponentTable::fromJson(const Json& table, std::string manifestBytes) {
  ComponentTable out;
  const Json* rows = table.isObject() ? table.find("components") : nullptr;
  if (rows == nullptr || !rows->isArray()) throw ComponentTableError("component table: \"components\" must be a list");
  for (const Json& row : rows->asArray()) {
    Component c = Component::fromJson(row);
    // When two rows share a sha, emplace keeps the first and ignores the later one.
    out.components.emplace(c.sha, std::move(c));
  }
  // An absent or null "nvidia" is valid and leaves every platform without pins.
  if (const Json* nvidia = table.find("nvidia"); nvidia && !nvidia->isNull()) {
    if (!nvidia->isObject()) throw ComponentTableError("component table: \"nvidia\" must be an object");
    for (const auto& [platform, pins] : nvidia->asObject()) {
      if (!pins.isObject()) throw ComponentTableError("component table: \"nvidia\" \"" + platform + "\" must be an object");
      auto& files = out.nvidia[platform];
      for (const auto& [name, sha] : pins.asObject()) {
        if (!sha.isString()) throw ComponentTableError("component table: pin of " + name + " must be a text");
        files[name] = sha.asString();
      }
    }
  }
  // The digest must be taken before the next line moves the bytes away.
  out.manifestSha = sha256Hex(manifestBytes);
  out.manifestBytes = std::move(manifestBytes);
  return out;
}

ComponentTable ComponentTable::compiled() {
  std::optional<std::string> manifest = base64Decode(builtinSlimManifestBase64());
  if (!manifest) throw ComponentTableError("the built-in slim manifest is not Base64");
  return fromJson(Json::parse(builtinComponentTableJson()), std::move(*manifest));
}

std::optional<std::string> ComponentTable::nvidiaListSha(const std::string& platform) const {
  auto it = nvidia.find(platform);
  if (it == nvidia.end() || it->second.empty()) return std::nullopt;
  // std::map orders names by byte, which is code-unit order for these ASCII names.
  std::string lines;
  // Pins a=11 and b=22 are hashed as "a 11\nb 22\n", so a changed name, digest or separator gives
  // a different result.
  for (const auto& [name, sha] : it->second) lines += name + " " + sha + "\n";
  return sha256Hex(lines);
}

std::string formatBytes(int64_t bytes) {
  // Adding 999999 before the division rounds up: 1 byte gives 1 MB, 1000001 give 2 MB and
  // 999999999 give 1000 MB. Zero and negative sizes give 0 MB.
  if (bytes < 1000000000) return std::to_string((std::max<int64_t>(bytes, 0) + 999999) / 1000000) + " MB";
  return pyFixed(static_cast<double>(bytes) / 1e9, 1) + " GB";
}

}  // namespace ks
