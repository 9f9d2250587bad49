// The GEMM workload file's header: any file is accepted or refused with std::runtime_error, and an
// accepted header describes exactly the bytes after its data offset (the weights the session keeps),
// with one positive finite scale per layer boundary for the 8-bit precisions.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "backends/cublaslt/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<unsigned char> file(data, data + size);
  for (const char* label : {"fp16", "bf16", "tf32", "fp8", "a8w8"}) {
    const int32_t code = ks_lt::precision_code(label);
    ks_lt::GemmHeader h;
    try {
      h = ks_lt::read_gemm_header(file, label, code);
    } catch (const std::runtime_error&) {
      continue;
    }
    if (h.m < 1 || h.k < 1 || h.layers < 1 || h.data_offset > file.size()) std::abort();
    const uint64_t weights = static_cast<uint64_t>(h.k) * static_cast<uint64_t>(h.k) * ks_lt::element_size(code) *
                             static_cast<uint64_t>(h.layers);
    if (file.size() - h.data_offset != weights) std::abort();
    const bool scaled = code == ks_lt::kFp8 || code == ks_lt::kA8w8;
    const size_t layers = static_cast<size_t>(h.layers);
    if (scaled ? (h.x_scales.size() != layers + 1 || h.w_scales.size() != layers)
               : (!h.x_scales.empty() || !h.w_scales.empty()))
      std::abort();
    for (const float s : h.x_scales)
      if (!(std::isfinite(s) && s > 0)) std::abort();
    for (const float s : h.w_scales)
      if (!(std::isfinite(s) && s > 0)) std::abort();
  }
  return 0;
}
