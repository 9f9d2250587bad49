/*
 * Checks ASCII trimming, splitting and case changes, with UTF-8 bytes among the inputs that must
 * come through unchanged.
 */
#include "core/encoding/ascii_text.h"

#include <gtest/gtest.h>

namespace ks {
namespace {

// Expected values from Python: s.strip(), s.split(","), ASCII-only s.upper()/s.lower().
TEST(AsciiText, TrimTakesEveryAsciiSpaceAtBothEndsOnly) {
  // The last input starts with a UTF-8 no-break space (c2 a0), which is not an ASCII space and so
  // stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {" \t\n\v\f\r", ""}, {"  a b  ", "a b"}, {"\va\f", "a"}, {"x", "x"}, {"\xc2\xa0x", "\xc2\xa0x"}};
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(trim(in), out) << '"' << in << '"';
    EXPECT_EQ(trimView(in), out) << '"' << in << '"';
  }
}

TEST(AsciiText, SplitKeepsEmptyPieces) {
  using V = std::vector<std::string>;
  // Empty text gives one empty piece, not none: pieces number one more than separators.
  EXPECT_EQ(split("", ','), V{""});
  EXPECT_EQ(split("a", ','), V{"a"});
  EXPECT_EQ(split("a,,b,", ','), (V{"a", "", "b", ""}));
  EXPECT_EQ(split(",", ','), (V{"", ""}));
}

TEST(AsciiText, CaseChangesAsciiLettersOnly) {
  EXPECT_EQ(upper("abz-AZ09\xc3\xa9"), "ABZ-AZ09\xc3\xa9");
  EXPECT_EQ(lower("ABZ-az09\xc3\x89"), "abz-az09\xc3\x89");
}

}  // namespace
}  // namespace ks
