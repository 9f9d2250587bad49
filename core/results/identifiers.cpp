#include "core/results/identifiers.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace ks {

namespace {

void secureRandom(uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot read the secure random source");
    }
    got += static_cast<size_t>(r);
  }
}

std::string padded(long n, int width) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
  return n < 0 ? "-" + digits : digits;
}

struct LocalTime {
  std::tm tm{};
};

LocalTime toLocal(std::chrono::system_clock::time_point time) {
  // Whole seconds toward minus infinity, so a time just before a second boundary keeps its second.
  auto secs = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  std::time_t t = static_cast<std::time_t>(secs);
  LocalTime out;
  tzset();
  if (localtime_r(&t, &out.tm) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot convert the time to local time");
  }
  return out;
}

}  // namespace

std::string _two(int n) { return padded(n, 2); }

std::string uuid4() {
  uint8_t b[16];
  secureRandom(b, sizeof b);
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  return out;
}

std::string fileStamp(std::chrono::system_clock::time_point time) {
  const std::tm tm = toLocal(time).tm;
  return padded(tm.tm_year + 1900L, 4) + _two(tm.tm_mon + 1) + _two(tm.tm_mday) + "-" + _two(tm.tm_hour) +
         _two(tm.tm_min) + _two(tm.tm_sec);
}

std::string localTimestamp(std::chrono::system_clock::time_point time) {
  const std::tm tm = toLocal(time).tm;
  const long offset = tm.tm_gmtoff;  // seconds east of UTC
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  return padded(tm.tm_year + 1900L, 4) + "-" + _two(tm.tm_mon + 1) + "-" + _two(tm.tm_mday) + "T" +
         _two(tm.tm_hour) + ":" + _two(tm.tm_min) + ":" + _two(tm.tm_sec) + (offset < 0 ? "-" : "+") +
         _two(static_cast<int>(minutes / 60)) + ":" + _two(static_cast<int>(minutes % 60));
}

}  // namespace ks
