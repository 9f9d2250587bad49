/*
 * Cuts chunks into lines, carrying an unfinished line and a trailing "\r" over to the next feed().
 */
#include "core/worker/line_splitter.h"

#include <utility>

namespace ks {

void LineSplitter::feed(std::string_view bytes, std::vector<std::string>& out) {
  size_t i = 0;
  // Feeding "a\r" and then "\nb" gives "a" at once, skips the "\n" and keeps "b" pending. An empty
  // chunk leaves the flag set.
  if (afterCr_ && !bytes.empty()) {
    afterCr_ = false;
    if (bytes[0] == '\n') i = 1;
  }
  while (i < bytes.size()) {
    const size_t end = bytes.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      pending_.append(bytes.substr(i));
      return;
    }
    pending_.append(bytes.substr(i, end - i));
    out.push_back(std::move(pending_));
    // A moved-from string has no specified content, so it is emptied explicitly.
    pending_.clear();
    i = end + 1;
    if (bytes[end] == '\r') {
      if (i == bytes.size()) {
        afterCr_ = true;
      } else if (bytes[i] == '\n') {
        ++i;
      }
    }
  }
}

std::optional<std::string> LineSplitter::finish() {
  afterCr_ = false;
  if (pending_.empty()) return std::nullopt;
  std::string rest = std::move(pending_);
  pending_.clear();
  return rest;
}

}  // namespace ks
