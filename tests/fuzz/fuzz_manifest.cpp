// The pack manifest: any text loads as a suite or fails with an exception that names the fault.
#include <cstdint>
#include <stdexcept>

#include "core/model/suite.h"
#include "tests/fuzz/fuzz_temp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ksfuzz::writeFile(ksfuzz::tempDir() / "manifest.json", ksfuzz::text(data, size));
  try {
    (void)ks::loadSuite(ksfuzz::tempDir());
  } catch (const std::exception&) {
  }
  return 0;
}
