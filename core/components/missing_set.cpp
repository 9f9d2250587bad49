/*
 * Adds up the sizes of a missing set for download, unpacking and disk space.
 */
#include "core/components/missing_set.h"

#include <algorithm>
#include <set>

namespace ks {

int64_t MissingSet::unpackedBytes() const {
  int64_t sum = 0;
  for (const auto& f : files) sum += f.component.size;
  return sum;
}

int64_t MissingSet::downloadBytes() const {
  std::set<std::string> seen;
  int64_t sum = 0;
  for (const auto& f : files)
    if (seen.insert(f.component.gzSha).second) sum += f.component.gzSize;
  return sum;
}

int64_t MissingSet::neededBytes() const {
  int64_t largest = 0;
  // Only the largest archive counts: compressed sizes 5 and 3 with unpacked 20 and 10 need 5 + 30
  // bytes plus 1 GiB.
  for (const auto& f : files) largest = std::max(largest, f.component.gzSize);
  return largest + unpackedBytes() + (int64_t{1} << 30);
}

}  // namespace ks
