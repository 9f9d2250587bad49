// The update feed's text: any bytes give the newest usable item or none, and what comes out is an
// item the rest of the update path can take (an address, a length, a version that compares).
#include <cstdint>
#include <cstdlib>

#include "core/update/appcast.h"
#include "core/update/update_feed.h"
#include "tests/fuzz/fuzz_temp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto item = ks::parseAppcast(ksfuzz::text(data, size));
  if (!item) return 0;
  if (item->url.empty() || item->length < 0) std::abort();
  (void)ks::isAllowedUpdateUrl(item->url);
  (void)ks::isUpdate(item);
  const int ab = ks::compareVersions(item->version, ks::kProgramVersion);
  if (ab != -ks::compareVersions(ks::kProgramVersion, item->version)) std::abort();
  if (ks::compareVersions(item->version, item->version) != 0) std::abort();
  return 0;
}
