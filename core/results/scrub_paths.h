// Cuts the file paths in a text down to their last component, so error texts and shared records do
// not tell where a user keeps files (or the user's name).
#pragma once

#include <string>
#include <string_view>

namespace ks {

// Home-relative, absolute (with at least one folder), drive-letter and network paths, in that order.
// Web addresses and relative paths stay as they are.
std::string scrubPaths(std::string_view text);

}  // namespace ks
