// The interrupted run's journal (run_in_progress.json) as the desktop resumes it: any file reads as
// JSON or as none, its "config" becomes a run configuration or fails with JsonTypeError, and a
// configuration that reads comes back unchanged through its JSON form.
#include <cstdint>
#include <cstdlib>

#include "core/model/run_config.h"
#include "core/files/whole_file.h"
#include "tests/fuzz/fuzz_temp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = ksfuzz::tempDir() / "run_in_progress.json";
  ksfuzz::writeFile(file, ksfuzz::text(data, size));
  const auto journal = ks::tryReadJson(file);
  if (!journal) return 0;
  ks::RunConfig config;
  try {
    config = ks::RunConfig::fromJson(journal->get("config"));
  } catch (const ks::JsonTypeError&) {
    return 0;
  }
  const ks::Json once = config.toJson();
  if (ks::RunConfig::fromJson(once).toJson().dump() != once.dump()) std::abort();
  return 0;
}
