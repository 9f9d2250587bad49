/*
 * Checks the local time stamps, the two-digit padding and the random ids used to name results.
 * Stamps are compared against fixed texts under several time zones, and ids against the version 4
 * UUID pattern.
 */
#include "core/results/identifiers.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "tests/core/results/tz_scope.h"

namespace {

ks::WallTime at(double seconds) {
  // The cast cuts to whole microseconds, so -0.5 becomes -500000.
  return ks::WallTime(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(seconds)));
}

struct StampCase {
  const char* tz;
  double time;
  const char* file;
  const char* local;
};

// Python: datetime.fromtimestamp(t).astimezone() under each TZ, written in the same form.
const StampCase kStamps[] = {
    {"UTC", 1797743359, "20261220-050919", "2026-12-20T05:09:19+00:00"},
    {"UTC", -0.5, "19691231-235959", "1969-12-31T23:59:59+00:00"},
    {"Asia/Kolkata", 1797743359, "20261220-103919", "2026-12-20T10:39:19+05:30"},
    {"Asia/Kolkata", 1798761599, "20270101-052959", "2027-01-01T05:29:59+05:30"},
    {"America/Sao_Paulo", 1797743359, "20261220-020919", "2026-12-20T02:09:19-03:00"},
    {"America/Sao_Paulo", 0, "19691231-210000", "1969-12-31T21:00:00-03:00"},
    {"America/Sao_Paulo", 1516000000, "20180115-050640", "2018-01-15T05:06:40-02:00"},
    {"Europe/Berlin", 1797743359, "20261220-060919", "2026-12-20T06:09:19+01:00"},
    {"Europe/Berlin", 1540000000, "20181020-034640", "2018-10-20T03:46:40+02:00"},
};

TEST(Identifiers, LocalStampsInEachZone) {
  for (const StampCase& c : kStamps) {
    ks::test::TzScope tz(c.tz);
    // Half a second before the epoch must give 23:59:59 of the day before, so seconds round down,
    // not towards zero. The offset belongs to the instant: Sao Paulo has -02:00 in January 2018
    // and -03:00 in December 2026.
    EXPECT_EQ(ks::fileStamp(at(c.time)), c.file) << c.tz << " " << c.time;
    EXPECT_EQ(ks::localTimestamp(at(c.time)), c.local) << c.tz << " " << c.time;
  }
}

TEST(Identifiers, TwoPadsToTwoDigits) {
  EXPECT_EQ(ks::_two(0), "00");
  EXPECT_EQ(ks::_two(7), "07");
  EXPECT_EQ(ks::_two(59), "59");
  // Two is a minimum width; longer numbers are not cut.
  EXPECT_EQ(ks::_two(123), "123");
}

TEST(Identifiers, Uuid4HasVersionAndVariantAndDiffers) {
  // The fixed 4 is the version digit, and the [89ab] that opens the fourth group carries the
  // variant bits.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  std::set<char> variants;
  for (int i = 0; i < 200; ++i) {
    std::string u = ks::uuid4();
    ASSERT_TRUE(std::regex_match(u, form)) << u;
    // Index 19 is the first digit of the fourth group: 8 + 4 + 4 digits and three dashes come
    // before it.
    variants.insert(u[19]);
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_GE(variants.size(), 3u);  // all four appear with overwhelming odds; three rules out a fixed bit
}

}  // namespace
