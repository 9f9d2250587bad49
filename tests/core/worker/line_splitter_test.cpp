/*
 * Checks how text arriving in arbitrary chunks is cut into lines at LF, CR or CRLF, wherever the
 * chunks are divided.
 */
#include "core/worker/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ks {
namespace {

// Feeds the chunks in turn, then ends the stream.
std::vector<std::string> split(const std::vector<std::string>& chunks) {
  LineSplitter s;
  std::vector<std::string> out;
  for (const auto& c : chunks) s.feed(c, out);
  if (auto rest = s.finish()) out.push_back(*rest);
  return out;
}

TEST(LineSplitter, LineEndsWhereverTheReadsFall) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::string> want;
  };
  // A CR ends its line at once, but the splitter must remember it: an LF that comes next, even
  // after an empty chunk, belongs to the same line end. So "a\r" followed by "\nb\n" gives a and b
  // with no empty line between them.
  const std::vector<Case> cases = {
      {"newline", {"a\nb\n"}, {"a", "b"}},
      {"crlf", {"a\r\nb\r\n"}, {"a", "b"}},
      {"lone cr", {"a\rb\r"}, {"a", "b"}},
      {"crlf split across reads", {"a\r", "\nb\n"}, {"a", "b"}},
      {"lone cr at the end of a read", {"a\r", "b\n"}, {"a", "b"}},
      {"cr then empty read then lf", {"a\r", "", "\nb"}, {"a", "b"}},
      {"cr cr is an empty line", {"a\r\rb"}, {"a", "", "b"}},
      {"lf cr is two ends", {"a\n\rb"}, {"a", "", "b"}},
      {"empty lines kept", {"\n\n"}, {"", ""}},
      {"unterminated rest", {"ab", "c"}, {"abc"}},
      {"byte by byte", {"x", "\r", "\n", "y", "\r", "z"}, {"x", "y", "z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks), c.want) << c.what;
}

TEST(LineSplitter, NothingPendingAfterFinish) {
  LineSplitter s;
  std::vector<std::string> out;
  s.feed("a\r", out);
  // The line "a" was handed out at the CR, so no rest is left. Finishing also forgets that CR, or
  // the next LF would be swallowed.
  EXPECT_EQ(s.finish(), std::nullopt);
  s.feed("\nb\n", out);  // a new stream: its leading "\n" is an empty line
  EXPECT_EQ(out, (std::vector<std::string>{"a", "", "b"}));
}

}  // namespace
}  // namespace ks
