// The cuBLASLt algorithm cache file: any content reads as an entry or as none, and an entry's
// candidates are one JSON array and nothing else (they go into the placement answer as raw JSON, and
// that answer leaves the library as a C text, which a NUL byte would cut short).
#include <cstdint>
#include <cstdlib>

#include "backends/common/ksjson.h"
#include "backends/cublaslt/algo_cache.h"
#include "tests/fuzz/fuzz_temp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = ksfuzz::tempDir() / "cublaslt-cache.json";
  ksfuzz::writeFile(file, ksfuzz::text(data, size));
  const auto e = ks_lt::read_cache(file.string());
  if (!e) return 0;
  if (e->algo.empty()) std::abort();
  if (e->candidates.find('\0') != std::string::npos) std::abort();
  bool ok = false;
  const ksjson::Value c = ksjson::parse(e->candidates.c_str(), &ok);
  if (!ok || c.kind != ksjson::Value::kArray) std::abort();
  return 0;
}
