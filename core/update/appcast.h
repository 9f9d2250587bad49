// The release feed's newest item, version order, and the reading of the feed's XML text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ks {

// This program's own version, the one every feed item is compared against.
inline constexpr const char* kProgramVersion = "3.3.0";

struct UpdateItem {
  std::string version;      // white space trimmed
  std::string url;          // the package's address
  int64_t length = 0;       // the package's size in bytes
  std::string edSignature;  // Base64 Ed25519 signature of the package; empty when the feed gives none
  bool operator==(const UpdateItem&) const = default;
};

// -1, 0 or 1. Parts split at "." compare as decimal integers, a missing part counting as 0; a
// version with any part that is not an integer ("0-beta", "", "x") counts as the single number -1.
int compareVersions(std::string_view a, std::string_view b);

// An item is given and its version is newer than this program's.
bool isUpdate(const std::optional<UpdateItem>& item);

// The newest usable item of an appcast text (the first of equal versions), or none. Only the
// parts of the XML this program uses are matched; there is no general XML reading.
std::optional<UpdateItem> parseAppcast(std::string_view text);

}  // namespace ks
