/*
 * Replaces personal texts in a string, or throughout a JSON value, with PCRE2 patterns.
 * scrubbersFor turns a home folder and names into an ordered list, localScrubbers feeds it from
 * the environment and host name, and scrubPayload rebuilds a value with its texts replaced. Order
 * matters, because each scrubber works on the output of the one before. Names are replaced only
 * below free-text keys, so a structured field that happens to equal a user name keeps its value.
 */
#include "core/sharing/scrubbing.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "core/encoding/ascii_text.h"
#include "core/results/scrub_paths.h"

namespace ks {

// Owns the PCRE2 code. Copies of a Scrubber share one instance through the shared pointer, and the
// code is freed with the last of them; freeing null after a failed compile does nothing.
struct Scrubber::Compiled {
  pcre2_code* code = nullptr;
  ~Compiled() { pcre2_code_free(code); }
};

namespace {

// Every ASCII character that is not a letter or digit is escaped, so the text matches only itself.
std::string escapeLiteral(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unescaped, since a backslash inside a UTF-8 sequence would split the
    // character.
    if (u < 0x80 && !std::isalnum(u)) {
      if (c == '\0') {
        out += "\\x{0}";
        continue;
      }
      out += '\\';
    }
    out += c;
  }
  return out;
}

// Length in characters, as Python counts a str.
size_t charCount(std::string_view s) {
  size_t n = 0;
  // UTF-8 continuation bytes (10xxxxxx) are not counted, so a two-byte "é" counts as one.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace

Scrubber::Scrubber(std::string pattern, std::string replacement)
    : pattern_(std::move(pattern)), replacement_(std::move(replacement)) {
  auto compiled = std::make_shared<Compiled>();
  int err = 0;
  PCRE2_SIZE offset = 0;
  // UTF and UCP make case folding and \w cover letters outside ASCII, which the guards around a
  // name rely on. MATCH_INVALID_UTF lets a text with broken UTF-8 be searched instead of refused.
  compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(),
                                 PCRE2_CASELESS | PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err,
                                 &offset, nullptr);
  if (compiled->code == nullptr) {
    PCRE2_UCHAR msg[256];
    pcre2_get_error_message(err, msg, sizeof msg);
    throw std::invalid_argument("cannot compile the scrub pattern: " + std::string(reinterpret_cast<char*>(msg)));
  }
  code_ = std::move(compiled);
}

Scrubber Scrubber::home(std::string_view homeDir) { return Scrubber(escapeLiteral(homeDir), "~"); }

Scrubber Scrubber::name(std::string_view name) {
  // The guards look at the neighbours without consuming them: for "anna", "by anna." becomes "by
  // <redacted>.", while "joanna" and "anna-2" stay.
  return Scrubber("(?<![\\w-])" + escapeLiteral(name) + "(?![\\w-])", "<redacted>");
}

std::string Scrubber::apply(std::string_view text) const {
  // LITERAL keeps a "$" in the replacement from being read as a group reference; OVERFLOW_LENGTH
  // makes a too small buffer report the size it needs.
  const uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
  std::string out(text.size() + 64, '\0');
  // Two rounds are enough: the first fits or learns the full length, the second runs with that
  // length.
  for (int round = 0; round < 2; ++round) {
    PCRE2_SIZE outLen = out.size();
    int rc = pcre2_substitute(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, options,
                              nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>(replacement_.data()),
                              replacement_.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &outLen);
    if (rc >= 0) {
      out.resize(outLen);
      return out;
    }
    if (rc != PCRE2_ERROR_NOMEMORY) break;
    out.assign(outLen, '\0');  // outLen now holds the length needed
  }
  return std::string(text);  // a text the matcher cannot take is left as it is
}

bool isFreeTextKey(std::string_view key) {
  if (key == "error" || key == "reason" || key == "why" || key == "not_comparable_because") return true;
  // The size test comes first because the subtraction would wrap around for a key shorter than six
  // characters.
  return key.size() >= 6 && key.substr(key.size() - 6) == "_error";
}

Scrubbers scrubbersFor(const std::optional<std::string>& home, const std::vector<std::string>& names) {
  Scrubbers out;
  // The home pattern has no guards around it, so a very short folder would match inside unrelated
  // texts: "/ab" is left out, "/abc" is used.
  if (home && *home != "~" && *home != "/" && charCount(*home) > 3) out.push_back(Scrubber::home(*home));
  std::vector<std::string> candidates;
  auto add = [&](std::string c) {
    if (std::find(candidates.begin(), candidates.end(), c) == candidates.end()) candidates.push_back(std::move(c));
  };
  for (const std::string& name : names) {
    std::string trimmed = trim(name);
    add(trimmed);
    // A host "anna.local" is added whole and as "anna". Without a dot the cut gives the same text
    // again, which add drops.
    add(trimmed.substr(0, trimmed.find('.')));
  }
  std::vector<std::string> kept;
  for (auto& c : candidates) {
    // This also drops the empty text of an unset user or a failed host name lookup.
    if (charCount(c) >= 3) kept.push_back(c);
  }
  // Longer names must go first: if "anna" ran before "anna.local", it would leave
  // "<redacted>.local" and the longer name would no longer match.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const std::string& a, const std::string& b) { return charCount(a) > charCount(b); });
  for (const auto& c : kept) out.push_back(Scrubber::name(c));
  return out;
}

Scrubbers localScrubbers() {
  std::optional<std::string> home = env("HOME");
  // The fallback applies only when the variable is unset; an empty HOME counts as set and gives no
  // home scrubber.
  if (!home) home = env("USERPROFILE");
  std::optional<std::string> user = env("USER");
  if (!user) user = env("USERNAME");
  if (!user) user = env("LOGNAME");
  char host[HOST_NAME_MAX + 1] = {};
  std::string hostName;
  // A truncated host name may come back without its end mark; the zeroed array and the byte held
  // back guarantee one.
  if (::gethostname(host, sizeof host - 1) == 0) hostName = host;
  return scrubbersFor(home, {user.value_or(""), hostName});
}

std::string scrub(std::string_view text, const Scrubbers& scrubbers) {
  std::string out(text);
  for (const auto& s : scrubbers) out = s.apply(out);
  return out;
}

namespace {

Json walk(const Json& value, bool freeText, const Scrubbers& home, const Scrubbers& names) {
  switch (value.type()) {
    case Json::Type::String: {
      // The home folder is replaced before the paths are cut, so scrubPaths sees "~" in its place;
      // the names follow on the shortened text.
      std::string text = scrubPaths(scrub(value.asString(), home));
      return freeText ? Json(scrub(text, names)) : Json(std::move(text));
    }
    case Json::Type::Object: {
      JsonObject out;
      for (const auto& [key, item] : value.asObject()) {
        // Once below a free-text key, everything nested deeper counts as free text too. The keys
        // themselves are copied unchanged.
        out.set(key, walk(item, freeText || isFreeTextKey(key), home, names));
      }
      return Json(std::move(out));
    }
    case Json::Type::Array: {
      JsonArray out;
      out.reserve(value.asArray().size());
      for (const Json& item : value.asArray()) out.push_back(walk(item, freeText, home, names));
      return Json(std::move(out));
    }
    default:
      return value;
  }
}

}  // namespace

Json scrubPayload(const Json& payload, const Scrubbers& scrubbers) {
  Scrubbers home, names;
  // Splitting keeps the relative order within both groups, so the names still run longest first.
  for (const auto& s : scrubbers) (s.isHome() ? home : names).push_back(s);
  return walk(payload, false, home, names);
}

}  // namespace ks
