/*
 * Turns ISO-style text into a wall time in microseconds and formats a wall time as local text. The
 * parser walks an index past the date, the optional time and the fraction, then leaves the rest to
 * zoneOf, which accepts nothing after the zone. The formatter writes no zone, so the parser reads
 * its output back as local time.
 */
#include "app/state/date_text.h"

#include <cstdio>
#include <ctime>

namespace ks::app {

namespace {

// The range is checked before a character is read, so callers may ask for a field beyond the end.
// After false, out can hold part of a number.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

bool validDate(int y, int m, int d) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  // 2000 divides by 400 and has a 29 February; 1900 does not.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

// The zone at `at`: none (local), or the offset in seconds east of UTC. False when malformed.
bool zoneOf(std::string_view s, size_t at, std::optional<long>& offset) {
  if (at == s.size()) return true;
  if (s.substr(at) == "Z") {
    offset = 0;
    return true;
  }
  int h = 0, m = 0;
  if ((s[at] != '+' && s[at] != '-') || s.size() != at + 6 || !digits(s, at + 1, 2, h) || s[at + 3] != ':' ||
      !digits(s, at + 4, 2, m) || h > 23 || m > 59)
    return false;
  // "-05:30" gives -19800; the caller subtracts it, which moves the time later to reach UTC.
  offset = (s[at] == '-' ? -1L : 1L) * (h * 3600L + m * 60L);
  return true;
}

}  // namespace

std::optional<WallTime> parseIsoDateTime(std::string_view s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || !validDate(y, mo, d))
    return std::nullopt;
  size_t at = 10;
  long micros = 0;
  if (at < s.size() && (s[at] == 'T' || s[at] == ' ')) {
    if (!digits(s, at + 1, 2, h) || s.size() < at + 6 || s[at + 3] != ':' || !digits(s, at + 4, 2, mi)) return std::nullopt;
    at += 6;
    if (at < s.size() && s[at] == ':') {
      if (!digits(s, at + 1, 2, sec)) return std::nullopt;
      at += 3;
      if (at < s.size() && s[at] == '.') {
        size_t n = 0;
        // ".25" adds 200000 and 50000, so 250000 microseconds. After six digits the scale is 0,
        // and further digits are accepted without effect.
        long scale = 100000;
        for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, ++n) {
          micros += (s[at] - '0') * scale;
          scale /= 10;
        }
        if (n == 0) return std::nullopt;
      }
    }
    if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  }
  std::optional<long> offset;
  if (!zoneOf(s, at, offset)) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  // Lets mktime work out whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  const time_t t = offset ? timegm(&tm) - *offset : mktime(&tm);
  return WallTime(std::chrono::microseconds(static_cast<int64_t>(t) * 1000000 + micros));
}

const char* monthAbbrev(int month) {
  static const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return month >= 1 && month <= 12 ? names[month - 1] : "";
}

std::string localIsoMillis(WallTime t) {
  const int64_t us = t.time_since_epoch().count();
  int64_t secs = us / 1000000, frac = us % 1000000;
  // Division rounds toward zero, so a time before 1970 needs a borrow: -1 microsecond becomes
  // second -1 and fraction 999999.
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  const time_t tt = static_cast<time_t>(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(frac / 1000));
  std::string out = buf;
  if (frac % 1000 != 0) {
    std::snprintf(buf, sizeof buf, "%03d", static_cast<int>(frac % 1000));
    out += buf;
  }
  return out;
}

}  // namespace ks::app
