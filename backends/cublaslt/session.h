// One open session: a GEMM chain workload on one GPU, with every device buffer it needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backends/common/ksjson.h"
#include "backends/cublaslt/discovery.h"
#include "backends/cublaslt/loader.h"

namespace ks_lt {

enum Precision : int32_t { kFp16 = 0, kBf16 = 1, kTf32 = 2, kFp8 = 3, kA8w8 = 4 };

// Element size of a precision code.
uint64_t element_size(int32_t code);

// Precision code of a label, or -1.
int32_t precision_code(const std::string& label);

// One candidate execution path.
struct Path {
  const char* name = "";
  int32_t layout = 0;  // matrix arrangement 0..3
  int32_t relu = 0;    // 0 epilogue, 1 GPU kernel, 2 host
};

// Host memory that is page-locked when the driver allows it.
struct HostBuf {
  const Driver* drv = nullptr;
  unsigned char* data = nullptr;
  uint64_t size = 0;
  bool pinned = false;
  std::vector<unsigned char> fallback;

  HostBuf() = default;
  HostBuf(const HostBuf&) = delete;
  HostBuf& operator=(const HostBuf&) = delete;
  ~HostBuf() { release(); }

  void alloc(const Driver* driver, uint64_t bytes);
  void release();
};

struct Session {
  const TargetDef* target = nullptr;
  const Driver* drv = nullptr;
  CUcontext context = nullptr;
  CUstream stream = nullptr;
  cublasLtHandle_t lt_handle = nullptr;
  int32_t precision_code = 0;
  std::string precision;
  int32_t m = 0, k = 0, layers = 0;
  uint64_t act_bytes = 0;
  std::vector<float> x_scales;
  std::vector<float> w_scales;
  std::vector<CUdeviceptr> weights;
  CUdeviceptr act[2] = {0, 0};
  CUdeviceptr wide = 0;
  CUdeviceptr scales_dev = 0;
  CUdeviceptr workspace = 0;
  uint64_t workspace_bytes = 0;
  std::vector<cublasLtMatmulDesc_t> descs;
  cublasLtMatrixLayout_t layout_a = nullptr, layout_b = nullptr, layout_c = nullptr, layout_d = nullptr;
  Path path;
  KsLtAlgo algo{};
  int32_t algo_id = -1;
  std::string candidates = "[]";
  HostBuf relu_staging;
  HostBuf transpose_scratch;
  bool pinned = false;
  std::vector<unsigned char> host_weights;
  bool weights_uploaded = false;
  bool weights_transposed = false;
  CUmodule relu_module = nullptr;
  CUfunction relu_kernel = nullptr;
  double host_relu_seconds = 0.0;

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  uint64_t weight_bytes() const { return static_cast<uint64_t>(k) * k * element_size(precision_code); }
  void make_current() const;
};

// The workload file's header, checked against the precision and the file size.
struct GemmHeader {
  int32_t m = 0, k = 0, layers = 0;
  uint64_t data_offset = 0;
  std::vector<float> x_scales;
  std::vector<float> w_scales;
};

// Parses and checks the header of a whole workload file; throws with the file's fault.
GemmHeader read_gemm_header(const std::vector<unsigned char>& file, const std::string& label, int32_t code);

// cuMemAlloc_v2 of that size; "device memory" on failure.
CUdeviceptr dev_alloc(const Session& s, uint64_t bytes);

// Puts the weights on the device in the arrangement a layout needs (2 and 3: transposed).
void upload_weights_for(Session& s, int32_t layout);

}  // namespace ks_lt
