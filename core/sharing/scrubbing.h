// Taking the user's home folder, user name and host name out of the texts of a shared payload.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace ks {

// One pattern and the text put literally in place of each of its matches.
class Scrubber {
 public:
  // A literal, case-insensitive match of the home folder, replaced by "~".
  static Scrubber home(std::string_view homeDir);
  // A case-insensitive match of a name that is not joined to a letter, digit, "_" or "-".
  static Scrubber name(std::string_view name);

  bool isHome() const { return replacement_ == "~"; }
  const std::string& pattern() const { return pattern_; }
  const std::string& replacement() const { return replacement_; }
  std::string apply(std::string_view text) const;

 private:
  struct Compiled;
  Scrubber(std::string pattern, std::string replacement);
  std::string pattern_;
  std::string replacement_;
  std::shared_ptr<const Compiled> code_;
};

using Scrubbers = std::vector<Scrubber>;

// "error", "reason", "why", "not_comparable_because" and every key ending in "_error".
bool isFreeTextKey(std::string_view key);

// The home scrubber first (when the home is usable), then name scrubbers longest first.
Scrubbers scrubbersFor(const std::optional<std::string>& home, const std::vector<std::string>& names);
// For this process: HOME/USERPROFILE, USER/USERNAME/LOGNAME and the host name.
Scrubbers localScrubbers();

std::string scrub(std::string_view text, const Scrubbers& scrubbers);
// Every text gets the home scrubbers and path cutting; texts under free-text keys also the names.
Json scrubPayload(const Json& payload, const Scrubbers& scrubbers);

}  // namespace ks
