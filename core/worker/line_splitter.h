// Splits a byte stream into lines. A line ends at "\n", "\r\n" or a lone "\r", also when the two bytes
// of "\r\n" arrive in separate reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ks {

class LineSplitter {
 public:
  // Appends the lines that `bytes` completes, without their line ends, to `out`.
  void feed(std::string_view bytes, std::vector<std::string>& out);
  // The end of the stream: the unterminated rest, when there is one.
  std::optional<std::string> finish();

 private:
  std::string pending_;
  bool afterCr_ = false;  // the last byte seen was "\r": a "\n" right after it ends nothing more
};

}  // namespace ks
