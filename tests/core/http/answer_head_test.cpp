/*
 * Checks the parsing of an HTTP response head. rangeStart takes the first byte position from a
 * Content-Range value, statusOf the code from a status line, and fieldOf the name and value from a
 * header line.
 */
#include "core/http/answer_head.h"

#include <gtest/gtest.h>

namespace {

// Far more digits than an integer type holds, to show that length causes neither an overflow nor a
// throw.
const std::string kLongDigits(60000, '1');

TEST(AnswerHead, RangeStart) {
  const struct {
    std::string value;
    // Only the start has to fit int64: INT64_MAX passes and one more gives nullopt, while the end
    // and total may have any number of digits. Many digits alone are no reason to refuse, as the
    // zero-padded 42 shows.
    std::optional<int64_t> start;
  } cases[] = {
      {"bytes 0-9/10", 0},
      {"bytes 1000-40029/40030", 1000},
      {"bytes 7-9/*", 7},
      {"bytes 01000-1999/2000", 1000},  // leading zeros name the same position
      {"bytes 9223372036854775807-9223372036854775807/*", INT64_MAX},
      {"bytes 9223372036854775808-9223372036854775808/*", std::nullopt},  // past any file
      {"bytes " + kLongDigits + "-9/10", std::nullopt},
      {"bytes 0000000000000000000000000000042-99/100", 42},
      {"bytes 0-" + kLongDigits + "/" + kLongDigits, 0},
      {"bytes 0-9/10 ", std::nullopt},
      {" bytes 0-9/10", std::nullopt},
      {"bytes  0-9/10", std::nullopt},
      {"Bytes 0-9/10", std::nullopt},
      {"bytes */10", std::nullopt},  // the form of a 416
      {"bytes 0-9", std::nullopt},
      {"bytes 0-9/", std::nullopt},
      {"bytes 0-/10", std::nullopt},
      {"bytes -9/10", std::nullopt},
      {"bytes +1-9/10", std::nullopt},
      {"bytes 1-9/10x", std::nullopt},
      {"bytes 1-9/**", std::nullopt},
      {"bytes 1-9-10/11", std::nullopt},
      {"bytes 1a-9/10", std::nullopt},
      {"bytes ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Cuts the trace so that a failing case does not print 60000 digits.
    SCOPED_TRACE(c.value.substr(0, 60));
    EXPECT_EQ(ks::rangeStart(c.value), c.start);
  }
}

TEST(AnswerHead, StatusAndFieldLines) {
  const struct {
    std::string line;
    // Empty means the line is no status line; 0 means it is one, but without a usable code.
    std::optional<long> status;
    // Names come back in lower case and values without surrounding blanks. Only the first colon
    // splits, so "X-Note: a: b" keeps "a: b".
    std::optional<ks::HeadField> field;
  } cases[] = {
      {"HTTP/1.1 206 Partial Content\r\n", 206, std::nullopt},
      {"HTTP/2 200 \r\n", 200, std::nullopt},
      {"HTTP/1.1 100 Continue\r\n", 100, std::nullopt},
      {"HTTP/1.0\r\n", 0, std::nullopt},
      {"HTTP/1.1 " + kLongDigits + "\r\n", 0, std::nullopt},
      {"Content-Range: bytes 5-9/10\r\n", std::nullopt, ks::HeadField{"content-range", "bytes 5-9/10"}},
      {"ETAG:\t\"abc\" \r\n", std::nullopt, ks::HeadField{"etag", "\"abc\""}},
      {"X-Note: a: b\n", std::nullopt, ks::HeadField{"x-note", "a: b"}},
      {"Content-Range: bytes " + kLongDigits + "-9/10\r\n", std::nullopt,
       ks::HeadField{"content-range", "bytes " + kLongDigits + "-9/10"}},
      {"no colon here\r\n", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 60));
    EXPECT_EQ(ks::statusOf(c.line), c.status);
    if (!c.status) {
      EXPECT_EQ(ks::fieldOf(c.line), c.field);  // a status line is never read as a field
    }
  }
}

}  // namespace
