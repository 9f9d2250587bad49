// Random identifiers and the local-time texts of file names and records.
#pragma once

#include <chrono>
#include <string>

namespace ks {

// A random version-4 UUID, lower-case, 8-4-4-4-12, from the system's secure random source.
std::string uuid4();

// Local time as YYYYMMDD-HHMMSS.
std::string fileStamp(std::chrono::system_clock::time_point time);
// Local time as YYYY-MM-DDTHH:MM:SS+HH:MM (the offset from UTC, "-" when behind).
std::string localTimestamp(std::chrono::system_clock::time_point time);
// n left-padded with "0" to two digits.
std::string _two(int n);

}  // namespace ks
