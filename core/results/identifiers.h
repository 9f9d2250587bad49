// Random record identifiers and the local-time texts of file names and of a record's "created".
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace ks {

using WallTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

WallTime wallNow();
// A random version-4 UUID in lower-case hex, 8-4-4-4-12, from the OS's secure random source.
std::string uuid4();
// The form uuid4 writes; only such ids may name files.
bool isRecordId(std::string_view id);
// Local time as YYYYMMDD-HHMMSS.
std::string fileStamp(WallTime t);
// Where a damaged file is moved aside so that nothing in it is lost: the first free name of
// "<path>.bad-<local file stamp of now>", then with "-1", "-2", … added.
std::filesystem::path asideName(const std::filesystem::path& path, WallTime now);
// Local time as YYYY-MM-DDTHH:MM:SS+HH:MM.
std::string localTimestamp(WallTime t);
// n as decimal text, left-padded with "0" to 2 characters.
std::string _two(long n);

}  // namespace ks
