/*
 * Names, reads and writes the JSON file that remembers which path and algorithm were chosen. The
 * candidates array is stored inside it as an escaped string, so read_cache parses the file with
 * the common parser and then puts the unescaped text through StrictJson. The algorithm is kept as
 * hex, to be compared with what algo_hex gives for a live one, not turned back into a struct. A
 * problem with the file is not reported as an error: reading yields no entry and writing leaves no
 * new file.
 */
#include "backends/cublaslt/algo_cache.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "backends/common/ascii.h"
#include "backends/common/ksjson.h"

namespace ks_lt {

namespace {

// Only a real digest names a file: anything else could reach outside the data folder.
bool is_digest(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!ksc::ascii::is_lower_hex(c)) return false;
  return true;
}

// A JSON reader as strict as the host's: the backend's own parser takes hex numbers, "nan" and raw
// control characters, which the host refuses when the candidates reach it inside a placement answer.
class StrictJson {
 public:
  // Keeps pointers into text, which must outlive the reader. The end is held separately, so a NUL
  // inside the text is an ordinary bad character and not the end.
  explicit StrictJson(const std::string& text) : p_(text.c_str()), end_(p_ + text.size()) {}

  // The whole text must be one array with optional space around it: "[] x" fails at the last test,
  // and a bare object fails at the first.
  bool array() {
    ws();
    if (p_ == end_ || *p_ != '[') return false;
    if (!value(0)) return false;
    ws();
    return p_ == end_;
  }

 private:
  // Bounds the recursion between value and items. The outer array is at depth 0, so 64 nested
  // levels pass and the 65th is refused.
  static constexpr int kMaxDepth = 64;

  void ws() {
    while (p_ != end_ && ksc::ascii::is_json_space(*p_)) ++p_;
  }
  bool eat(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  // Checks just the letters: for "trueX" it succeeds, and the X then fails in items, which wants a
  // comma or the closing bracket.
  bool word(const char* w) {
    const size_t n = std::strlen(w);
    if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
    p_ += n;
    return true;
  }
  bool digits() {
    const char* start = p_;
    while (p_ != end_ && ksc::ascii::is_digit(*p_)) ++p_;
    return p_ != start;
  }

  bool value(int depth) {
    ws();
    if (p_ == end_) return false;
    switch (*p_) {
      case '[': return items(depth, ']');
      case '{': return items(depth, '}');
      case '"': return string();
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return number();
    }
  }

  // Entered with the cursor on the opening bracket. After a comma another element must follow, so
  // "[1,]" fails when value meets the bracket.
  bool items(int depth, char close) {
    if (depth >= kMaxDepth) return false;
    ++p_;
    ws();
    if (eat(close)) return true;
    for (;;) {
      if (close == '}') {
        ws();
        if (!string()) return false;
        ws();
        if (!eat(':')) return false;
      }
      if (!value(depth + 1)) return false;
      ws();
      if (eat(close)) return true;
      if (!eat(',')) return false;
    }
  }

  // Accepts the longest valid number and leaves the rest to the caller. For "01" it stops after
  // the 0, and items then refuses the 1; "-" and "1." fail here.
  bool number() {
    eat('-');
    if (eat('0')) {
      // no leading zeros
    } else if (p_ == end_ || *p_ < '1' || *p_ > '9' || !digits()) {
      return false;
    }
    if (eat('.') && !digits()) return false;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    return true;
  }

  unsigned hex4() {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      // 0x110000 signals failure. It is larger than four hex digits can give, so the range checks
      // in string reject it without a separate flag.
      if (p_ == end_) return 0x110000;
      const char c = *p_;
      const int d = ksc::ascii::hex_value(c);
      if (d < 0) return 0x110000;
      v = (v << 4) | static_cast<unsigned>(d);
    }
    return v;
  }

  // Escapes as JSON has them, surrogates only in pairs, and UTF-8 that the host can write again.
  bool string() {
    if (!eat('"')) return false;
    for (;;) {
      if (p_ == end_) return false;
      const unsigned char c = static_cast<unsigned char>(*p_++);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (p_ == end_) return false;
        const char e = *p_++;
        if (e == 'u') {
          const unsigned u = hex4();
          if (u > 0xFFFF || (u >= 0xDC00 && u < 0xE000)) return false;
          if (u >= 0xD800 && u < 0xDC00) {
            if (!eat('\\') || !eat('u')) return false;
            const unsigned lo = hex4();
            if (lo < 0xDC00 || lo >= 0xE000) return false;
          }
        } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
          // strchr also finds the terminating NUL of its list, hence the separate test for a NUL
          // after the backslash.
          return false;
        }
        continue;
      }
      if (c >= 0x80 && !utf8_tail(c)) return false;
    }
  }

  // The rest of a well-formed UTF-8 sequence that started with c (no overlong form, no surrogate).
  bool utf8_tail(unsigned char c) {
    int more = 0;
    unsigned cp = 0;
    // C0 and C1 are left out because they could only start overlong forms; 80 to BF are
    // continuation bytes and cannot start a sequence.
    if (c >= 0xC2 && c <= 0xDF) more = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) more = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) more = 3, cp = c & 0x07;
    else return false;
    for (int i = 0; i < more; ++i, ++p_) {
      if (p_ == end_ || (static_cast<unsigned char>(*p_) & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
      cp = cp << 6 | (static_cast<unsigned char>(*p_) & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, an overlong form, and ED
    // A0 80 to the surrogate 0xD800. Two-byte sequences need no such test, as C2 already starts at
    // 0x80.
    if (more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) return false;
    if (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

// The versions and the uuid are part of the name, so an entry made under another driver, library
// version or device is simply not found.
std::string cache_path(const std::string& data_dir, const std::string& sha256, const std::string& uuid,
                       size_t lt_version, int driver_version) {
  if (data_dir.empty() || !is_digest(sha256)) return "";
  return data_dir + "/cublaslt-" + sha256 + "." + uuid + "." + std::to_string(lt_version) + "." +
         std::to_string(driver_version) + ".json";
}

std::string algo_hex(const KsLtAlgo& algo) {
  static const char kHex[] = "0123456789abcdef";
  unsigned char bytes[sizeof algo];
  // Copying the struct into bytes makes each of them count in the text, so two algorithms have
  // equal hex only when they match byte for byte.
  std::memcpy(bytes, &algo, sizeof algo);
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::optional<CacheEntry> read_cache(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bool ok = false;
  const ksjson::Value v = ksjson::parse(text.c_str(), &ok);
  if (!ok) return std::nullopt;
  // A missing candidates member becomes "[]", which passes the strict check below. A missing algo
  // becomes empty and voids the entry.
  CacheEntry e{v.str("path", ""), v.str("algo", ""), v.str("candidates", "[]")};
  if (e.algo.empty()) return std::nullopt;
  // The candidates go into the placement answer as raw JSON: only a strictly well-formed array may.
  if (!StrictJson(e.candidates).array()) return std::nullopt;
  return e;
}

void write_cache(const std::string& file, const std::string& path, int32_t algo_id, const KsLtAlgo& algo,
                 const std::string& candidates) {
  ksjson::Writer w('{');
  w.key("path");
  w.str(path);
  w.key("algo_id");
  w.integer(algo_id);
  w.key("algo");
  w.str(algo_hex(algo));
  w.key("candidates");
  w.str(candidates);
  w.close('}');
  // The text goes to a temporary name first, so a write that stops halfway does not damage an
  // existing cache file.
  const std::string tmp = file + ".tmp";
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(tmp.c_str(), "wb"), &std::fclose);
  if (!f) return;
  const bool written = std::fwrite(w.out.data(), 1, w.out.size(), f.get()) == w.out.size();
  // release hands the file over so that the deleter does not close it a second time. The result of
  // fclose counts too, because buffered bytes may fail to reach the disk only then.
  if (std::fclose(f.release()) != 0 || !written) {
    std::remove(tmp.c_str());
    return;
  }
  if (std::rename(tmp.c_str(), file.c_str()) != 0) std::remove(tmp.c_str());
}

}  // namespace ks_lt
