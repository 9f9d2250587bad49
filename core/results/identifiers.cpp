/*
 * Makes the names and time texts that records are stored under: random ids, local-time stamps and
 * free names for files moved aside. The time texts share one conversion to local time and one
 * zero-padding helper, so they agree on the zone and on digit widths. A failing system call throws
 * std::system_error.
 */
#include "core/results/identifiers.h"

#include <sys/random.h>

#include <cerrno>
#include <ctime>
#include <system_error>

namespace ks {

namespace {

std::tm localOf(WallTime t) {
  // floor rounds towards the past, so half a second before 1970 becomes -1 and not 0.
  const std::time_t secs = static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
  std::tm tm{};
  ::tzset();  // localtime_r alone keeps the zone it first saw
  if (::localtime_r(&secs, &tm) == nullptr) throw std::system_error(errno, std::generic_category(), "localtime");
  return tm;
}

// The sign is not counted in the width: -5 at width 2 gives "-05". Longer numbers are not cut.
std::string padded(long n, size_t width) {
  std::string s = std::to_string(n < 0 ? -n : n);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return n < 0 ? "-" + s : s;
}

}  // namespace

WallTime wallNow() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

std::string _two(long n) { return padded(n, 2); }

std::string uuid4() {
  unsigned char b[16];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from got until all 16 are filled.
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<size_t>(n);
  }
  // The high half of byte 6 becomes 4, the version; the top two bits of byte 8 become 10, the
  // variant, so that digit is 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0F];
  }
  return out;
}

// Tests the shape alone: version and variant digits are not checked, and upper-case hex is
// refused.
bool isRecordId(std::string_view id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::string fileStamp(WallTime t) {
  const std::tm tm = localOf(t);
  return padded(tm.tm_year + 1900L, 4) + _two(tm.tm_mon + 1) + _two(tm.tm_mday) + "-" + _two(tm.tm_hour) +
         _two(tm.tm_min) + _two(tm.tm_sec);
}

std::string localTimestamp(WallTime t) {
  const std::tm tm = localOf(t);
  const long offset = tm.tm_gmtoff;  // seconds east of UTC
  // The size is split apart from the sign, so that -12600 seconds gives 210 minutes and then
  // "-03:30".
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  return padded(tm.tm_year + 1900L, 4) + "-" + _two(tm.tm_mon + 1) + "-" + _two(tm.tm_mday) + "T" +
         _two(tm.tm_hour) + ":" + _two(tm.tm_min) + ":" + _two(tm.tm_sec) + (offset < 0 ? "-" : "+") +
         _two(minutes / 60) + ":" + _two(minutes % 60);
}

std::filesystem::path asideName(const std::filesystem::path& path, WallTime now) {
  const std::string base = path.string() + ".bad-" + fileStamp(now);
  std::filesystem::path candidate = base;
  std::error_code ec;
  // The name is tested but not reserved; appendHistory gets here while it holds its lock.
  for (int n = 1; std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)); ++n)
    candidate = base + "-" + std::to_string(n);
  return candidate;
}

}  // namespace ks
