// The few CUDA driver and cuBLASLt types and values this library passes across, written from the
// libraries' published interface. Only what the calls below need; handles are opaque pointers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ks_lt {

using CUresult = int;
using CUdevice = int;
using CUdeviceptr = unsigned long long;
using CUcontext = struct KsCuCtx*;
using CUstream = struct KsCuStream*;
using CUmodule = struct KsCuModule*;
using CUfunction = struct KsCuFunction*;

struct CUuuid {
  unsigned char bytes[16];
};

enum : int {
  kAttrIntegrated = 18,
  kAttrCcMajor = 75,
  kAttrCcMinor = 76,
};

using cublasStatus_t = int;
using cublasLtHandle_t = struct KsLtContext*;
using cublasLtMatmulDesc_t = struct KsLtMatmulDesc*;
using cublasLtMatrixLayout_t = struct KsLtLayout*;
using cublasLtMatmulPreference_t = struct KsLtPreference*;

// An algorithm is 64 opaque bytes that cuBLASLt fills in and reads back.
struct KsLtAlgo {
  uint64_t data[8];
};

struct KsLtHeuristicResult {
  KsLtAlgo algo;
  size_t workspaceSize;
  cublasStatus_t state;
  float wavesCount;
  int reserved[4];
};

static_assert(sizeof(KsLtAlgo) == 64, "cuBLASLt algorithms are 64 bytes");
static_assert(sizeof(KsLtHeuristicResult) == 96, "cuBLASLt heuristic results are 96 bytes");
static_assert(offsetof(KsLtHeuristicResult, workspaceSize) == 64 && offsetof(KsLtHeuristicResult, state) == 72,
              "heuristic result layout");

// Element types (cudaDataType).
enum : int {
  kR32F = 0,
  kR16F = 2,
  kR8I = 3,
  kR16BF = 14,
  kR8F_E4M3 = 28,
};

// Compute types.
enum : int {
  kCompute16F = 64,
  kCompute32F = 68,
  kCompute32I = 72,
  kCompute32FFastTf32 = 77,
};

// Matrix layout attributes and orders.
enum : int {
  kLayoutOrder = 1,
  kOrderCol = 0,
  kOrderRow = 1,
};

// Matmul descriptor attributes and their values.
enum : int {
  kDescTransA = 3,
  kDescTransB = 4,
  kDescEpilogue = 7,
  kDescAScalePointer = 17,
  kDescBScalePointer = 18,
  kDescDScalePointer = 20,
  kOpN = 0,
  kOpT = 1,
  kEpilogueRelu = 2,
};

// Preference and algorithm configuration attributes.
enum : int {
  kPrefMaxWorkspaceBytes = 1,
  kAlgoConfigId = 0,
};

}  // namespace ks_lt
