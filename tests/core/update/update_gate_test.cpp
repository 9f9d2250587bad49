/*
 * Pins down when the program may look for updates and how it remembers the last time it did.
 * UpdateGate gives a reason to refuse, or none, and due compares the last check with the present
 * moment. UpdateCheckStamp keeps that moment as UTC text in a small file, and the text must
 * survive a round trip to the microsecond.
 */
#include "core/update/update_gate.h"

#include <gtest/gtest.h>

#include "core/results/temp_dir.h"

namespace {

using ks::BuildConfig;
using ks::BuildEnv;
using ks::UpdateGate;
using ks::WallTime;

WallTime at(long long micros) { return WallTime(std::chrono::microseconds(micros)); }

TEST(UpdateGate, RefusalsInOrder) {
  const BuildConfig prod(false, BuildEnv::prod, {}), dev(false, BuildEnv::dev, {});
  const BuildConfig devSlim(false, BuildEnv::dev, {{"KESTRUM_SLIM", "1"}});
  struct Case {
    UpdateGate gate;
    std::optional<std::string> expected;
  };
  // After the build, the flags are: Terms accepted, automatic updates on, a benchmark or download
  // running, and an explicit check. The third row has both the Terms missing and work running,
  // which shows that the Terms are reported first; the fourth shows that an explicit check does
  // not get past running work.
  const Case cases[] = {
      {{dev, true, true, false, true}, "this build does not update itself"},
      {{devSlim, true, true, false, true}, "this build does not update itself"},  // slim, still not prod
      {{prod, false, true, true, false}, "the Terms have not been accepted"},
      {{prod, true, true, true, true}, "a benchmark or download is running"},
      {{prod, true, false, false, false}, "update checks are off"},
      {{prod, true, false, false, true}, std::nullopt},  // an explicit check with automatic updates off
      {{prod, true, true, false, false}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.gate.refusal(), c.expected);
}

TEST(UpdateGate, DueAfterAtLeastADay) {
  const long long day = 86'400'000'000LL, hour = 3'600'000'000LL;
  const WallTime last = at(1797745217123456);
  EXPECT_TRUE(UpdateGate::due(std::nullopt, last));
  EXPECT_FALSE(UpdateGate::due(last, at(1797745217123456 + 23 * hour)));
  // The limit is inclusive: one microsecond short of 86,400,000,000 is too early, and the full day
  // is due.
  EXPECT_FALSE(UpdateGate::due(last, at(1797745217123456 + day - 1)));
  EXPECT_TRUE(UpdateGate::due(last, at(1797745217123456 + day)));
  EXPECT_FALSE(UpdateGate::due(last, at(1797745217123456 - 2 * day)));  // the clock went back
}

TEST(UpdateCheckStamp, TextMatchesPython) {
  // python3 -c "from datetime import *; t=datetime(2026,12,20,5,40,17,123456,tzinfo=timezone.utc);
  //   print(int(t.timestamp())*10**6+t.microsecond)"  (and the same for the other rows)
  struct Case {
    long long micros;
    const char* text;
  };
  // The fraction has three digits when the microseconds end in 000 and six otherwise, so 123000
  // gives .123 and 7 gives .000007; at zero it is still written, as .000.
  const Case cases[] = {
      {1797745217123456, "2026-12-20T05:40:17.123456Z"},
      {1797745217123000, "2026-12-20T05:40:17.123Z"},
      {1797745217000000, "2026-12-20T05:40:17.000Z"},
      {915246245000007, "1999-01-02T03:04:05.000007Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ks::utcStampText(at(c.micros)), c.text);
    EXPECT_EQ(ks::parseStampText(c.text), at(c.micros)) << c.text;
  }
}

TEST(UpdateCheckStamp, ReadsDateTimesAndRejectsTheRest) {
  // 06:40:17.5 at +01:00 is 05:40:17.5 UTC, and the single digit means 500000 microseconds. A text
  // without a zone, as on the next line, is taken as UTC.
  EXPECT_EQ(ks::parseStampText("2026-12-20T06:40:17.5+01:00"), at(1797745217500000));
  EXPECT_EQ(ks::parseStampText("2026-12-20T05:40:17"), at(1797745217000000));
  for (const char* bad : {"", "yesterday", "2026-13-20T05:40:17Z", "2026-02-30T05:40:17Z", "2026-12-20T25:40:17Z",
                          "2026-12-20T05:40:17.1234567Z", "2026-12-20T05:40:17.Z", "2026-12-20T05:40:17Zjunk",
                          "2026-12-20"}) {
    EXPECT_FALSE(ks::parseStampText(bad)) << bad;
  }
}

TEST(UpdateCheckStamp, WritesWithoutLineEndAndReadsBackTrimmed) {
  ks::test::TempDir dir;
  const ks::UpdateCheckStamp stamp(dir / "data");
  EXPECT_FALSE(stamp.read());  // never checked
  stamp.write(at(1797745217123000));
  EXPECT_EQ(ks::test::readFile(dir / "data" / "update_check.txt"), "2026-12-20T05:40:17.123Z");
  ks::test::writeFile(dir / "data" / "update_check.txt", "  2026-12-20T05:40:17.123Z\n");
  EXPECT_EQ(stamp.read(), at(1797745217123000));
  // Text that does not parse reads like no stamp at all, which due treats as time for a check.
  ks::test::writeFile(dir / "data" / "update_check.txt", "garbage");
  EXPECT_FALSE(stamp.read());
}

TEST(UpdateCheckStamp, WriteFailureIsIgnored) {
  ks::test::TempDir dir;
  // A regular file as the parent makes creating the folder fail whatever the user's permissions,
  // root included.
  ks::test::writeFile(dir / "file", "x");
  ks::UpdateCheckStamp(dir / "file" / "sub").write(at(0));  // the folder cannot be made
  EXPECT_FALSE(ks::UpdateCheckStamp(dir / "file" / "sub").read());
}

}  // namespace
