// The bundle table (what each platform's release ships): any JSON reads as a table, and the bundle
// policy then ships exactly what the table lists.
#include <cstdint>
#include <cstdlib>

#include "core/components/bundle_policy.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<ks::Json> parsed = ksfuzz::parsedJson(data, size);
  if (!parsed) return 0;
  const ks::Json& doc = *parsed;
  const ks::BundleTable table = ks::BundleTable::fromJson(doc);
  const ks::Json large = ks::Json::object({{"tier", "large"}});
  for (const auto& [platform, formats] : table.platformFormats) {
    if (ks::bundleHasWorkload(large, platform, table) != (table.largePeakPlatforms.count(platform) > 0))
      std::abort();
    for (const auto& [format, precisions] : formats) {
      for (const auto& precision : precisions) {
        const ks::Json variant = ks::Json::object({{"format", format}, {"precision", precision}});
        if (!ks::bundleHasVariant(variant, platform, table)) std::abort();
      }
      const ks::Json other = ks::Json::object({{"format", format}, {"precision", ks::Json(1)}});
      if (ks::bundleHasVariant(other, platform, table)) std::abort();
    }
  }
  return 0;
}
