/*
 * Rewrites control and direction-changing characters as visible escapes, for one text or for a
 * whole document by recursion. Malformed UTF-8 is replaced before the scan, so the decoder steps
 * through well-formed text only.
 */
#include "cli/console/terminal_text.h"

#include <cstdio>

#include "core/json/utf8.h"

namespace ks {

namespace {

bool isBidiControl(uint32_t cp) { return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069); }

std::string hexEscape(const char* form, uint32_t cp) {
  // Room for the longest result, a backslash, "u" and four hex digits, plus the terminator.
  char buf[8];
  std::snprintf(buf, sizeof buf, form, static_cast<unsigned>(cp));
  return buf;
}

}  // namespace

std::string terminalText(std::string_view text) {
  const std::string valid = utf8::replaceInvalid(text);
  std::string out;
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size();) {
    // next() moves i past the character, so start to i spans exactly its bytes, which are copied
    // unchanged when no escape applies.
    const size_t start = i;
    const uint32_t cp = utf8::next(valid, i);
    if (cp == '\t') out += "\\t";
    else if (cp == '\n') out += "\\n";
    else if (cp == '\r') out += "\\r";
    else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) out += hexEscape("\\x%02x", cp);
    else if (isBidiControl(cp)) out += hexEscape("\\u%04x", cp);
    else out.append(valid, start, i - start);
  }
  return out;
}

Json terminalDocument(const Json& document) {
  if (document.isString()) return Json(terminalText(document.asString()));
  if (document.isArray()) {
    JsonArray out;
    out.reserve(document.asArray().size());
    for (const Json& item : document.asArray()) out.push_back(terminalDocument(item));
    return Json(std::move(out));
  }
  if (document.isObject()) {
    JsonObject out;
    for (const auto& [key, value] : document.asObject()) out.set(terminalText(key), terminalDocument(value));
    return Json(std::move(out));
  }
  // Numbers, booleans and null hold no text and pass as they are.
  return document;
}

}  // namespace ks
