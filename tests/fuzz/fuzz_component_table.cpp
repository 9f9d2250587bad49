// The component table: any JSON reads as a table or fails with ComponentTableError, and every row
// it keeps is filed under its own digest and comes back unchanged through its JSON form.
#include <cstdint>
#include <cstdlib>

#include "core/components/component_table.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<ks::Json> parsed = ksfuzz::parsedJson(data, size);
  if (!parsed) return 0;
  const ks::Json& doc = *parsed;
  ks::ComponentTable table;
  try {
    table = ks::ComponentTable::fromJson(doc, std::string(ksfuzz::text(data, size)));
  } catch (const ks::ComponentTableError&) {
    return 0;
  }
  for (const auto& [sha, c] : table.components) {
    if (sha != c.sha || c.objectName() != c.sha + ".gz") std::abort();
    const ks::Component back = ks::Component::fromJson(c.toJson());
    if (back.sha != c.sha || back.kind != c.kind || back.size != c.size || back.gzSize != c.gzSize ||
        back.gzSha != c.gzSha)
      std::abort();
    if (ks::formatBytes(c.size).empty() || ks::formatBytes(c.gzSize).empty()) std::abort();
  }
  for (const auto& [platform, pins] : table.nvidia)
    if (table.nvidiaListSha(platform).has_value() == pins.empty()) std::abort();
  if (table.manifestSha.size() != 64) std::abort();
  return 0;
}
