// Prints "native" or "host" (which way this process hashes; after "lookup error <text>" when the first
// request failed), "key" or "nokey" (whether the build-key seam yields a key), then one line per
// argument: its digest, or "error" and the failure's text.
#include <cstdio>
#include <exception>

#include "core/config/build_key_source.h"
#include "engine/native/native_helpers.h"
#include "core/digest/file_hashing.h"

int main(int argc, char** argv) {
  try {
    ks::installNativeHelperSources();
  } catch (const ks::NativeLookupError& e) {
    std::printf("lookup error %s\n", e.what());
  }
  std::printf("%s\n", ks::NativeHelpers::instance() ? "native" : "host");
  std::printf("%s\n", ks::fetchBuildKey() ? "key" : "nokey");
  for (int i = 1; i < argc; ++i) {
    try {
      std::printf("%s\n", ks::sha256Path(argv[i]).c_str());
    } catch (const std::exception& e) {
      std::printf("error %s\n", e.what());
    }
  }
  return 0;
}
