/*
 * Keeps the newest part of a byte stream as well-formed UTF-8 text under a size limit. append()
 * joins a chunk to the bytes held back from the previous one, takes over the valid prefix and
 * calls trim() when the limit is passed; lastLines() cuts the kept text into lines on demand.
 * units_ must change together with text_, because trim() relies on it instead of counting again.
 */
#include "core/worker/stderr_tail.h"

#include "core/encoding/ascii_text.h"
#include "core/results/scrub_paths.h"
#include "core/worker/line_splitter.h"
#include "core/worker/worker_protocol.h"

namespace ks {

namespace {

// Units of the character that starts with this byte; continuation bytes count 0.
size_t unitsOfByte(unsigned char c) {
  // A lead byte of 0xF0 or more starts a four-byte character, which takes a surrogate pair: F0 9F
  // 98 80 counts 2+0+0+0, C3 A9 counts 1+0.
  if ((c & 0xC0) == 0x80) return 0;
  return c >= 0xF0 ? 2 : 1;
}

// Whether the bytes are the start of one well-formed sequence that the next chunk may complete.
bool incompleteSequence(std::string_view rest) {
  // The longest sequence has four bytes, so an unfinished one has at most three.
  if (rest.empty() || rest.size() > 3) return false;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(rest[k]); };
  const unsigned char c = byte(0);
  size_t len = 0;
  // Bounds for the second byte. The special cases rule out overlong forms (E0, F0), surrogates
  // (ED) and values above U+10FFFF (F4). So E2 82 is held for the next chunk, while E0 80 ends the
  // capture.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  if (len == 0 || rest.size() >= len) return false;
  if (rest.size() > 1 && (byte(1) < lo || byte(1) > hi)) return false;
  if (rest.size() > 2 && (byte(2) & 0xC0) != 0x80) return false;
  return true;
}

}  // namespace

size_t utf16Units(std::string_view utf8) {
  size_t n = 0;
  for (char c : utf8) n += unitsOfByte(static_cast<unsigned char>(c));
  return n;
}

void StderrTail::append(std::string_view chunk) {
  if (ended_) return;
  std::string joined;
  std::string_view bytes = chunk;
  if (!carry_.empty()) {
    joined = carry_ + std::string(chunk);
    carry_.clear();
    bytes = joined;
  }
  const size_t good = strictUtf8Prefix(bytes);
  if (good < bytes.size()) {
    if (incompleteSequence(bytes.substr(good))) {
      carry_ = std::string(bytes.substr(good));
    } else {
      ended_ = true;
    }
  }
  const std::string_view valid = bytes.substr(0, good);
  text_.append(valid);
  units_ += utf16Units(valid);
  if (units_ > cap_) trim();
}

void StderrTail::trim() {
  // Drop from the front until the rest fits, then up to the next line start, so no cut line remains.
  size_t i = 0;
  size_t units = units_;
  while (i < text_.size() && units > cap_) units -= unitsOfByte(static_cast<unsigned char>(text_[i++]));
  while (i < text_.size() && unitsOfByte(static_cast<unsigned char>(text_[i])) == 0) ++i;
  // With a cap of 5, "ab\ncdef" loses "ab" to fit, then "\n" as the rest of the cut line, leaving
  // "cdef" and 4 units. If no line end follows, the cut line is kept, since dropping it would
  // leave nothing.
  if (i > 0 && text_[i - 1] != '\n' && text_[i - 1] != '\r') {
    const size_t nl = text_.find_first_of("\r\n", i);
    if (nl != std::string::npos) {
      for (size_t k = i; k <= nl; ++k) units -= unitsOfByte(static_cast<unsigned char>(text_[k]));
      i = nl + 1;
    }
  }
  text_.erase(0, i);
  units_ = units;
}

void StderrTail::clear() {
  text_.clear();
  carry_.clear();
  units_ = 0;
  // Lets capture resume after malformed input had ended it.
  ended_ = false;
}

std::vector<std::string> StderrTail::lastLines(size_t count) const {
  LineSplitter splitter;
  std::vector<std::string> raw;
  splitter.feed(text_, raw);
  if (auto rest = splitter.finish()) raw.push_back(std::move(*rest));
  std::vector<std::string> kept;
  // Walks from the end, so blank lines do not use up the count; the return puts the lines back in
  // their original order.
  for (auto it = raw.rbegin(); it != raw.rend() && kept.size() < count; ++it) {
    const std::string_view t = trimView(*it);
    if (!t.empty()) kept.push_back(scrubPaths(t));
  }
  return {kept.rbegin(), kept.rend()};
}

}  // namespace ks
