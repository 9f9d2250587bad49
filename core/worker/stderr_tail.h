// The end of a worker's standard error, kept to describe a crash. Holds at most `cap` UTF-16 code
// units of whole lines, dropping the oldest, so the crash message at the very end is never lost.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ks {

class StderrTail {
 public:
  explicit StderrTail(size_t cap = 65536) : cap_(cap) {}

  // Appends one chunk as read. Bytes are decoded as strict UTF-8 across chunks; at the first
  // malformed byte the capture ends quietly (later chunks are read and dropped).
  void append(std::string_view chunk);
  void clear();

  const std::string& text() const { return text_; }
  size_t units() const { return units_; }

  // The last `count` lines of the kept text: trimmed, empty ones dropped, file paths scrubbed.
  std::vector<std::string> lastLines(size_t count = 20) const;

 private:
  void trim();

  size_t cap_;
  std::string text_;
  std::string carry_;  // an incomplete UTF-8 sequence at the end of the last chunk
  size_t units_ = 0;   // UTF-16 code units in text_
  bool ended_ = false;
};

// How many UTF-16 code units well-formed UTF-8 text takes.
size_t utf16Units(std::string_view utf8);

}  // namespace ks
