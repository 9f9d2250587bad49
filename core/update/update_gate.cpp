/*
 * Decides whether an update check may run, and turns the time of the last one into text and back.
 * UpdateCheckStamp::read parses what write stored, and its result has the form UpdateGate::due
 * takes, where a missing or unreadable stamp counts as due. Writer and parser share a layout with
 * fixed positions, so a change to utcStampText must keep to what parseStampText accepts.
 */
#include "core/update/update_gate.h"

#include <system_error>

#include "core/components/slim_build.h"
#include "core/encoding/ascii_text.h"
#include "core/files/atomic_write.h"
#include "core/files/whole_file.h"

namespace ks {

namespace {

std::string padded(long long n, size_t width) {
  std::string s = std::to_string(n);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

// Digits at s[at, at + n) as a number; none when any is not a digit.
std::optional<int> digits(std::string_view s, size_t at, size_t n) {
  // Callers ask for at most six digits, so the value stays within int.
  if (at + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// The zone's offset east of UTC in minutes, from s[at) to the end; none when malformed.
std::optional<int> zoneMinutes(std::string_view s, size_t at) {
  if (at == s.size() || (at + 1 == s.size() && (s[at] == 'Z' || s[at] == 'z'))) return 0;
  // The length test comes first and keeps the index reads in range. "+05:30" gives 330 and
  // "-03:00" gives -180.
  if (at + 6 != s.size() || (s[at] != '+' && s[at] != '-') || s[at + 3] != ':') return std::nullopt;
  const auto h = digits(s, at + 1, 2), m = digits(s, at + 4, 2);
  if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
  return (s[at] == '-' ? -1 : 1) * (*h * 60 + *m);
}

}  // namespace

// The first reason that applies is returned. A check the user asked for overrides the automatic
// setting alone, not the build, the Terms or a running task.
std::optional<std::string> UpdateGate::refusal() const {
  if (config.env() != BuildEnv::prod || !isSlimBuild(config)) return "this build does not update itself";
  if (!termsAccepted) return "the Terms have not been accepted";
  if (busy) return "a benchmark or download is running";
  if (automatic || explicitCheck) return std::nullopt;
  return "update checks are off";
}

bool UpdateGate::due(const std::optional<WallTime>& last, WallTime now) {
  if (!last) return true;
  return now - *last >= std::chrono::microseconds(86'400'000'000LL);
}

std::string utcStampText(WallTime time) {
  using namespace std::chrono;
  // floor rounds towards the earlier day, so a time before 1970 still leaves a time of day that is
  // not negative.
  const auto day = floor<days>(time);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> tod{time - day};
  const long long micros = tod.subseconds().count();
  std::string text = padded(static_cast<int>(ymd.year()), 4) + "-" + padded(unsigned(ymd.month()), 2) + "-" +
                     padded(unsigned(ymd.day()), 2) + "T" + padded(tod.hours().count(), 2) + ":" +
                     padded(tod.minutes().count(), 2) + ":" + padded(tod.seconds().count(), 2) + "." +
                     padded(micros / 1000, 3);
  // 123456 microseconds print as ".123" and then "456"; 123000 print as ".123" alone.
  if (micros % 1000 != 0) text += padded(micros % 1000, 3);
  return text + "Z";
}

std::optional<WallTime> parseStampText(std::string_view s) {
  using namespace std::chrono;
  const auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
  const auto h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2);
  // The order of the tests matters: once the seconds were read, the text has at least 19
  // characters, so s[4] to s[16] exist.
  if (!y || !mo || !d || !h || !mi || !se || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ') ||
      s[13] != ':' || s[16] != ':' || *h > 23 || *mi > 59 || *se > 59) {
    return std::nullopt;
  }
  const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  if (!ymd.ok()) return std::nullopt;
  size_t at = 19;
  long long micros = 0;
  if (at < s.size() && s[at] == '.') {
    size_t n = 0;
    while (at + 1 + n < s.size() && s[at + 1 + n] >= '0' && s[at + 1 + n] <= '9') ++n;
    if (n == 0 || n > 6) return std::nullopt;
    micros = *digits(s, at + 1, n);
    // Scales the fraction to microseconds: ".5" has n = 1 and becomes 500000.
    for (size_t k = n; k < 6; ++k) micros *= 10;
    at += 1 + n;
  }
  const auto zone = zoneMinutes(s, at);
  if (!zone) return std::nullopt;
  // Local time minus its offset is UTC: 12:00:00+02:00 becomes 10:00:00.
  return WallTime(sys_days(ymd).time_since_epoch() + hours(*h) + minutes(*mi) + seconds(*se) +
                  microseconds(micros) - minutes(*zone));
}

std::optional<WallTime> UpdateCheckStamp::read() const {
  const std::optional<std::string> text = readWholeFile(folder_ / kUpdateCheckFile).bytes;
  if (!text) return std::nullopt;
  return parseStampText(trimView(*text));
}

void UpdateCheckStamp::write(WallTime time) const {
  try {
    std::filesystem::create_directories(folder_);
    atomicWrite(folder_ / kUpdateCheckFile, utcStampText(time));
  } catch (const std::system_error&) {
    // A stamp that cannot be written only means the next command checks again.
  }
}

}  // namespace ks
