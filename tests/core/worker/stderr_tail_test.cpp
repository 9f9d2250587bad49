/*
 * Feeds text to a stderr collector in chunks and checks what it keeps. Appended bytes pass through
 * decoding and a size cap counted in UTF-16 units, then come back as raw text or as trimmed last
 * lines. Each test builds its own collector, so none depends on another's input.
 */
#include "core/worker/stderr_tail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ks {
namespace {

std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

TEST(StderrTail, LastTwentyLinesTrimmedAndScrubbed) {
  StderrTail tail;
  tail.append("  first  \n\n   \r\n");
  tail.append(numbered(0, 29));
  tail.append("failed to open /home/someone/models/net.onnx\r");
  // 31 non-blank lines went in: "first", 29 numbered ones and the unterminated last. Taking 20
  // from the end leaves 19 numbered lines, 10 to 28, plus the failure.
  const auto lines = tail.lastLines(20);
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines.front(), "line 10");
  EXPECT_EQ(lines[18], "line 28");
  EXPECT_EQ(lines.back(), "failed to open net.onnx");
  EXPECT_EQ(StderrTail().lastLines(20), std::vector<std::string>{});
}

TEST(StderrTail, KeepsTheEndUnderTheCap) {
  StderrTail tail(1000);
  for (int i = 0; i < 100000; i += 500) tail.append(numbered(i, i + 500));
  tail.append("Segmentation fault in kernel\n");
  EXPECT_LE(tail.units(), 1000u);
  EXPECT_EQ(tail.units(), utf16Units(tail.text()));
  // Only whole lines remain: the oldest kept line is complete.
  EXPECT_EQ(tail.text().rfind("line ", 0), 0u);
  const auto lines = tail.lastLines(3);
  EXPECT_EQ(lines, (std::vector<std::string>{"line 99998", "line 99999", "Segmentation fault in kernel"}));
}

TEST(StderrTail, CountsUtf16UnitsAndDecodesAcrossChunks) {
  EXPECT_EQ(utf16Units("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), 5u);  // a, é, €, one astral (two units)
  StderrTail tail;
  const std::string euro = "price \xe2\x82\xac\n";
  tail.append(euro.substr(0, 7));  // cut inside the euro sign
  tail.append(euro.substr(7));
  EXPECT_EQ(tail.text(), euro);
}

TEST(StderrTail, MalformedBytesEndTheCaptureQuietly) {
  StderrTail tail;
  tail.append("kept\n");
  tail.append("bad \xff byte\n");
  tail.append("after\n");
  // Text before the bad byte stays, while "after" is dropped although valid: the capture remains
  // ended until clear().
  EXPECT_EQ(tail.text(), "kept\nbad ");
  tail.clear();
  tail.append("again\n");
  EXPECT_EQ(tail.text(), "again\n");
}

}  // namespace
}  // namespace ks
