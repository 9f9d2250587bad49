// Paths in the program's folder as an update touches them: whether one lies inside the folder, and
// the names a replacement gives beside an entry it replaces.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ks {

// `p` is `root` or lies below it, segment by segment as written (canonical paths give the real answer).
bool isBelowOrAt(const std::filesystem::path& p, const std::filesystem::path& root);

// `p` names an entry inside the canonical folder `root`, not root itself: absolute, no "." or ".."
// segment, and its parent, links resolved, at or below root. False when it cannot be resolved.
bool liesInside(const std::filesystem::path& p, const std::filesystem::path& root);

// What a replacement puts beside `dest`: "<dest>.new-<pid>" holds the copy of the new entry until it
// is renamed in, "<dest>.old-<pid>" the old entry kept aside.
std::filesystem::path stagedName(const std::filesystem::path& dest, std::string_view pid);
std::filesystem::path asideName(const std::filesystem::path& dest, std::string_view pid);

// A path named "<name>.old-<digits>" or "<name>.new-<digits>" taken apart; none for any other.
struct BesideName {
  std::filesystem::path path;  // as given
  std::filesystem::path dest;  // the entry it stands beside
  bool aside = false;          // ".old-": a kept-aside old entry; ".new-": a copy to rename in
  std::string pid;
};
std::optional<BesideName> besideName(const std::filesystem::path& p);

}  // namespace ks
