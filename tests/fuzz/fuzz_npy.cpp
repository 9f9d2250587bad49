// .npy: any bytes decode to an array or to NpyFormatError, and a decoded array encodes to bytes that
// decode to the same array.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/tensor/npy.h"
#include "core/tensor/npy_format_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ks::NDArray a;
  try {
    a = ks::decodeNpy(std::span<const uint8_t>(data, size));
  } catch (const ks::NpyFormatError&) {
    return 0;
  }
  const auto bytes = ks::encodeNpy(a);
  const ks::NDArray b = ks::decodeNpy(bytes);
  if (ks::encodeNpy(b) != bytes) std::abort();
  return 0;
}
