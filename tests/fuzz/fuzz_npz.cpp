// .npz: any bytes decode to arrays or to NpyFormatError, without inflating more than the archive
// can hold (libFuzzer's memory limit catches a reader that believes a declared size).
#include <cstdint>
#include <span>

#include "core/tensor/npy_format_error.h"
#include "core/tensor/npz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    (void)ks::decodeNpz(std::span<const uint8_t>(data, size));
  } catch (const ks::NpyFormatError&) {
  }
  return 0;
}
