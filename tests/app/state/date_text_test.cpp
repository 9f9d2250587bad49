// Date-times as the failure log writes them and as history rows and records carry them.
#include "app/state/date_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>

namespace {

using ks::WallTime;
using ks::app::localIsoMillis;
using ks::app::parseIsoDateTime;
using us = std::chrono::microseconds;

// Local time read as UTC while it lives; the zone before is put back.
struct UtcZone {
  std::optional<std::string> before;
  UtcZone() {
    if (const char* tz = ::getenv("TZ")) before = tz;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }
  ~UtcZone() {
    if (before) ::setenv("TZ", before->c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
  }
};

TEST(DateText, TheLogStampHasMillisecondsAndMicrosecondsOnlyWhenThereAreAny) {
  UtcZone utc;
  // python3 -c "import datetime as d; u=d.timezone.utc; print([(d.datetime(1970,1,1,tzinfo=u)+d.timedelta(microseconds=x)).isoformat(timespec='microseconds') for x in (0, 1234567, 1230000, -1)])"
  struct Case {
    int64_t micros;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000"},
      {1234567, "1970-01-01T00:00:01.234567"},
      {1230000, "1970-01-01T00:00:01.230"},
      {-1, "1969-12-31T23:59:59.999999"},
  };
  for (const Case& c : cases) EXPECT_EQ(localIsoMillis(WallTime(us(c.micros))), c.text) << c.micros;
}

TEST(DateText, DateTimesWithAndWithoutZonesAndTheOnesThatAreNone) {
  UtcZone utc;
  // python3 -c "import datetime as d; u=d.timezone.utc; print(int(d.datetime(2026,11,4,10,22,tzinfo=u).timestamp()), int(d.datetime(2024,2,29,tzinfo=u).timestamp()))"
  // -> 1793787720 1709164800
  const int64_t at = 1793787720LL * 1000000;
  struct Case {
    const char* text;
    std::optional<int64_t> micros;
  };
  const Case cases[] = {
      {"2026-11-04T10:22", at},
      {"2026-11-04 10:22:00Z", at},
      {"2026-11-04T12:22:00.5+02:00", at + 500000},
      {"2026-11-04T09:22:00-01:00", at},
      {"2024-02-29", 1709164800LL * 1000000},
      {"2025-02-29", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-11-04T24:00", std::nullopt},
      {"2026-11-04T10:22:00.", std::nullopt},
      {"2026-11-04T10:22+2", std::nullopt},
      {"2026-11", std::nullopt},
      {"not a date", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<WallTime> t = parseIsoDateTime(c.text);
    ASSERT_EQ(t.has_value(), c.micros.has_value());
    if (t) {
      EXPECT_EQ(t->time_since_epoch().count(), *c.micros);
    }
  }
}

}  // namespace
