/*
 * Finds the highest-versioned item in an appcast feed and tells whether it is newer than the
 * running program. parseAppcast cuts the text into items and readItem turns each into an
 * UpdateItem, using plain string searches rather than an XML parser. Items lacking a version, URL
 * or valid length are skipped, not reported. compareVersions decides both which item is kept and,
 * in isUpdate, whether it is offered.
 */
#include "core/update/appcast.h"

#include <vector>

#include "core/encoding/ascii_text.h"

namespace ks {

namespace {

bool isSpace(char c) { return kAsciiSpace.find(c) != std::string_view::npos; }

// Non-negative decimal digits only, within 64 bits.
std::optional<int64_t> decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Tested before multiplying, so v * 10 + d cannot overflow: 922337203685477580 may be followed
    // by 7 but not by 8.
    if (v > (INT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The version's integer parts, or the single part -1 when one of them is not an integer.
std::vector<int64_t> versionParts(std::string_view v) {
  std::vector<int64_t> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = v.find('.', start);
    const auto part = decimal(v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    // Empty parts count as non-integers too, so "1..2" and "1." give -1, which sorts below any
    // numeric version.
    if (!part) return {-1};
    parts.push_back(*part);
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  // Resumes after the inserted text, so a replacement is not decoded again: "&amp;amp;" becomes
  // "&amp;". from must not be empty.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// Each entity once: "&amp;" last, so "&amp;lt;" stays "&lt;".
std::string decodeEntities(std::string s) {
  replaceAll(s, "&lt;", "<");
  replaceAll(s, "&gt;", ">");
  replaceAll(s, "&quot;", "\"");
  replaceAll(s, "&apos;", "'");
  replaceAll(s, "&amp;", "&");
  return s;
}

// The attribute text of the first "<enclosure" tag (what lies between the name and ">").
std::optional<std::string_view> firstEnclosure(std::string_view item) {
  constexpr std::string_view open = "<enclosure";
  for (size_t at = item.find(open); at != std::string_view::npos; at = item.find(open, at + 1)) {
    const size_t after = at + open.size();
    // The tag name must end here; otherwise "<enclosures" would match.
    if (after < item.size() && !isSpace(item[after]) && item[after] != '/' && item[after] != '>') continue;
    const size_t close = item.find('>', after);
    if (close == std::string_view::npos) return std::nullopt;
    return item.substr(after, close - after);
  }
  return std::nullopt;
}

// name="value", only in double quotes and only after white space or at the start of the tag.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  const std::string key = std::string(name) + "=\"";
  for (size_t at = tag.find(key); at != std::string_view::npos; at = tag.find(key, at + 1)) {
    // Skips a key that is only the tail of a longer name, such as url=" inside baseurl=".
    if (at > 0 && !isSpace(tag[at - 1])) continue;
    const size_t start = at + key.size();
    const size_t end = tag.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(tag.substr(start, end - start));
  }
  return std::nullopt;
}

// The text of the first <name> element, up to the next "<".
std::optional<std::string> elementText(std::string_view item, std::string_view name) {
  // Matches the bare tag only; an opening tag with attributes is not found.
  const std::string open = "<" + std::string(name) + ">";
  const size_t at = item.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t start = at + open.size();
  const size_t end = item.find('<', start);
  return std::string(item.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::optional<UpdateItem> readItem(std::string_view item) {
  const auto enclosure = firstEnclosure(item);
  if (!enclosure) return std::nullopt;
  constexpr std::string_view versionName = "sparkle:shortVersionString";
  // The child element wins over the enclosure's attribute of the same name.
  std::string version = elementText(item, versionName).value_or(attribute(*enclosure, versionName).value_or(""));
  // Attribute values are XML-escaped, so "x=1&amp;y=2" must become "x=1&y=2" before use.
  const std::string url = decodeEntities(attribute(*enclosure, "url").value_or(""));
  const auto length = decimal(attribute(*enclosure, "length").value_or(""));
  if (version.empty() || url.empty() || !length) return std::nullopt;
  return UpdateItem{trim(version), url, *length, attribute(*enclosure, "sparkle:edSignature").value_or("")};
}

}  // namespace

// Compares part by part as numbers, with missing parts as 0: "1.10" is above "1.9.3", and "1.0"
// equals "1". Two non-numeric versions compare equal.
int compareVersions(std::string_view a, std::string_view b) {
  const auto pa = versionParts(a), pb = versionParts(b);
  for (size_t i = 0; i < pa.size() || i < pb.size(); ++i) {
    const int64_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool isUpdate(const std::optional<UpdateItem>& item) {
  return item && compareVersions(item->version, kProgramVersion) == 1;
}

std::optional<UpdateItem> parseAppcast(std::string_view text) {
  constexpr std::string_view open = "<item>", close = "</item>";
  std::optional<UpdateItem> kept;
  for (size_t at = text.find(open); at != std::string_view::npos;) {
    const size_t start = at + open.size();
    const size_t end = text.find(close, start);
    // An unclosed item ends the scan, but the best item found so far is still returned.
    if (end == std::string_view::npos) break;
    auto item = readItem(text.substr(start, end - start));
    // Strictly greater, so the first of several items with equal versions is kept.
    if (item && (!kept || compareVersions(item->version, kept->version) > 0)) kept = std::move(item);
    at = text.find(open, end + close.size());
  }
  return kept;
}

}  // namespace ks
