// The gzip stream of downloaded objects: any file decodes to its end or fails with GzipFormatError,
// and never hands on more than deflate can expand the file to (a decoder that loops would).
#include <cstdint>
#include <cstdlib>

#include "core/components/gzip_stream.h"
#include "tests/fuzz/fuzz_temp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = ksfuzz::tempDir() / "object.gz";
  ksfuzz::writeFile(file, ksfuzz::text(data, size));
  // Deflate expands at most 1032 : 1; each gzip member carries at least 18 bytes of its own.
  const uint64_t most = 1032ull * size;
  uint64_t total = 0;
  try {
    ks::gunzipFile(file, [&](const char*, size_t n) {
      total += n;
      if (total > most) std::abort();
    });
  } catch (const ks::GzipFormatError&) {
  }
  return 0;
}
