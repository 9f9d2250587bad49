#include "core/results/scrub_paths.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ks {

namespace {

// Folder components may hold blanks, the last component may not; the excluded characters cannot be
// part of a path we would want to keep in a message.
constexpr std::array<const char*, 4> kPatterns = {
    R"(~(?:/[^/\\\n"'<>|:;,()*?]+)*/([^/\\\s"'<>|:;,()*?]+))",
    R"((?<![\w.:~/\\-])(?:/[^/\\\n"'<>|:;,()*?]+)+/([^/\\\s"'<>|:;,()*?]+))",
    R"((?<![\w])[A-Za-z]:[\\/](?:[^/\\\n"'<>|:;,()*?]+[\\/])*([^/\\\s"'<>|:;,()*?]+))",
    R"(\\\\(?:[^/\\\n"'<>|:;,()*?]+\\)+([^/\\\s"'<>|:;,()*?]+))",
};

struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;

struct MatchDataFree {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

const std::vector<Code>& compiled() {
  static const std::vector<Code> codes = [] {
    std::vector<Code> out;
    for (const char* pattern : kPatterns) {
      int err = 0;
      PCRE2_SIZE at = 0;
      // Unicode classes as in the texts we scrub; invalid UTF-8 is matched around, never refused.
      pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                    PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &at, nullptr);
      if (c == nullptr) {
        PCRE2_UCHAR msg[256];
        pcre2_get_error_message(err, msg, sizeof msg);
        throw std::logic_error(std::string("scrub pattern does not compile: ") + reinterpret_cast<char*>(msg));
      }
      pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);  // optional speed-up; the interpreter is the fallback
      out.emplace_back(c);
    }
    return out;
  }();
  return codes;
}

// Replaces every match by its first group.
std::string replaceAll(const pcre2_code* code, const std::string& text) {
  std::unique_ptr<pcre2_match_data, MatchDataFree> md(pcre2_match_data_create_from_pattern(code, nullptr));
  if (!md) throw std::bad_alloc();
  std::string out;
  PCRE2_SIZE pos = 0, copied = 0;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  while (pos <= text.size()) {
    int rc = pcre2_match(code, subject, text.size(), pos, 0, md.get(), nullptr);
    if (rc < 0) break;  // no further match (or a match error: the rest stays as it is)
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    out.append(text, copied, ov[0] - copied);
    if (rc > 1 && ov[2] != PCRE2_UNSET) out.append(text, ov[2], ov[3] - ov[2]);
    copied = ov[1];
    // Every pattern consumes at least two characters, so a match always moves on.
    pos = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace

std::string scrubPaths(std::string_view text) {
  std::string out(text);
  for (const Code& code : compiled()) out = replaceAll(code.get(), out);
  return out;
}

}  // namespace ks
