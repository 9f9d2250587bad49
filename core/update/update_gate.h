// Whether update checks may run, and the once-a-day stamp of the command-line program's
// automatic check.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/build_config.h"
#include "core/results/identifiers.h"

namespace ks {

struct UpdateGate {
  BuildConfig config;
  bool termsAccepted = false;
  bool automatic = true;       // the setting "auto_update" is not false
  bool busy = false;           // a benchmark run or a download is going on
  bool explicitCheck = false;  // the user asked for this check

  // None when checks may run, else the reason, e.g. "this build does not update itself".
  std::optional<std::string> refusal() const;
  // No last check, or at least 24 hours since it; false when the clock went back.
  static bool due(const std::optional<WallTime>& last, WallTime now);
};

inline constexpr const char* kUpdateCheckFile = "update_check.txt";

// <folder>/update_check.txt: the UTC time of the last automatic check, e.g.
// "2026-12-20T05:40:17.123Z" (microseconds only when not zero), no line end.
class UpdateCheckStamp {
 public:
  explicit UpdateCheckStamp(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // None when the file is missing or unreadable or its trimmed text is not a date-time.
  std::optional<WallTime> read() const;
  // Creates the folder; a file-system failure is ignored.
  void write(WallTime time) const;

 private:
  std::filesystem::path folder_;
};

// The stamp text of a time.
std::string utcStampText(WallTime time);
// A date-time "YYYY-MM-DDTHH:MM:SS" with optional fraction (up to 6 digits) and an optional
// "Z" or "+HH:MM"/"-HH:MM" zone; a time without a zone counts as UTC. None otherwise.
std::optional<WallTime> parseStampText(std::string_view text);

}  // namespace ks
