// The CUDA driver and cuBLASLt, opened once per process at run time and reached only through these tables.
#pragma once

#include <mutex>
#include <string>

#include "backends/cublaslt/nv_types.h"

// Each entry point once: X(name, return type, parameter list). The tables below and the loader both
// expand these lists, in this order, which is also the order symbols are looked up.
#define KS_LT_DRIVER_REQUIRED(X) \
  X(cuInit, CUresult, (unsigned int)) \
  X(cuDriverGetVersion, CUresult, (int*)) \
  X(cuDeviceGetCount, CUresult, (int*)) \
  X(cuDeviceGet, CUresult, (CUdevice*, int)) \
  X(cuDeviceGetName, CUresult, (char*, int, CUdevice)) \
  X(cuDeviceGetUuid_v2, CUresult, (CUuuid*, CUdevice)) \
  X(cuDeviceGetAttribute, CUresult, (int*, int, CUdevice)) \
  X(cuDeviceGetPCIBusId, CUresult, (char*, int, CUdevice)) \
  X(cuDevicePrimaryCtxRetain, CUresult, (CUcontext*, CUdevice)) \
  X(cuCtxSetCurrent, CUresult, (CUcontext)) \
  X(cuStreamCreate, CUresult, (CUstream*, unsigned int)) \
  X(cuStreamDestroy_v2, CUresult, (CUstream)) \
  X(cuStreamSynchronize, CUresult, (CUstream)) \
  X(cuMemAlloc_v2, CUresult, (CUdeviceptr*, size_t)) \
  X(cuMemFree_v2, CUresult, (CUdeviceptr)) \
  X(cuMemcpyHtoDAsync_v2, CUresult, (CUdeviceptr, const void*, size_t, CUstream)) \
  X(cuMemcpyDtoHAsync_v2, CUresult, (void*, CUdeviceptr, size_t, CUstream)) \
  X(cuGetErrorString, CUresult, (CUresult, const char**))
// Optional pair: both or neither.
#define KS_LT_DRIVER_HOST_PAIR(X) \
  X(cuMemHostAlloc, CUresult, (void**, size_t, unsigned int)) \
  X(cuMemFreeHost, CUresult, (void*))
// Optional quartet; a null cuModuleLoadData means no GPU kernels.
#define KS_LT_DRIVER_KERNELS(X) \
  X(cuModuleLoadData, CUresult, (CUmodule*, const void*)) \
  X(cuModuleGetFunction, CUresult, (CUfunction*, CUmodule, const char*)) \
  X(cuModuleUnload, CUresult, (CUmodule)) \
  X(cuLaunchKernel, CUresult, (CUfunction, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, \
                               CUstream, void**, void**))
#define KS_LT_API(X) \
  X(cublasLtCreate, cublasStatus_t, (cublasLtHandle_t*)) \
  X(cublasLtDestroy, cublasStatus_t, (cublasLtHandle_t)) \
  X(cublasLtGetStatusString, const char*, (cublasStatus_t)) \
  X(cublasLtGetVersion, size_t, (void)) \
  X(cublasLtMatmulDescCreate, cublasStatus_t, (cublasLtMatmulDesc_t*, int, int)) \
  X(cublasLtMatmulDescDestroy, cublasStatus_t, (cublasLtMatmulDesc_t)) \
  X(cublasLtMatmulDescSetAttribute, cublasStatus_t, (cublasLtMatmulDesc_t, int, const void*, size_t)) \
  X(cublasLtMatrixLayoutCreate, cublasStatus_t, (cublasLtMatrixLayout_t*, int, uint64_t, uint64_t, int64_t)) \
  X(cublasLtMatrixLayoutDestroy, cublasStatus_t, (cublasLtMatrixLayout_t)) \
  X(cublasLtMatrixLayoutSetAttribute, cublasStatus_t, (cublasLtMatrixLayout_t, int, const void*, size_t)) \
  X(cublasLtMatmulPreferenceCreate, cublasStatus_t, (cublasLtMatmulPreference_t*)) \
  X(cublasLtMatmulPreferenceDestroy, cublasStatus_t, (cublasLtMatmulPreference_t)) \
  X(cublasLtMatmulPreferenceSetAttribute, cublasStatus_t, (cublasLtMatmulPreference_t, int, const void*, size_t)) \
  X(cublasLtMatmulAlgoGetHeuristic, cublasStatus_t, (cublasLtHandle_t, cublasLtMatmulDesc_t, cublasLtMatrixLayout_t, \
                                                     cublasLtMatrixLayout_t, cublasLtMatrixLayout_t, \
                                                     cublasLtMatrixLayout_t, cublasLtMatmulPreference_t, int, \
                                                     KsLtHeuristicResult*, int*)) \
  X(cublasLtMatmulAlgoConfigGetAttribute, cublasStatus_t, (const KsLtAlgo*, int, void*, size_t, size_t*)) \
  X(cublasLtMatmul, cublasStatus_t, (cublasLtHandle_t, cublasLtMatmulDesc_t, const void*, const void*, \
                                     cublasLtMatrixLayout_t, const void*, cublasLtMatrixLayout_t, const void*, \
                                     const void*, cublasLtMatrixLayout_t, void*, cublasLtMatrixLayout_t, \
                                     const KsLtAlgo*, void*, size_t, CUstream))

namespace ks_lt {

#define KS_LT_FIELD(name, ret, params) ret(*name) params = nullptr;

struct Driver {
  KS_LT_DRIVER_REQUIRED(KS_LT_FIELD)
  KS_LT_DRIVER_HOST_PAIR(KS_LT_FIELD)
  KS_LT_DRIVER_KERNELS(KS_LT_FIELD)
  void* handle = nullptr;
};

struct LtApi {
  KS_LT_API(KS_LT_FIELD)
};

#undef KS_LT_FIELD

inline constexpr const char* kLtName = "libcublasLt.so.13";

// Guards the loader configuration and both once-only loads.
std::mutex& loader_mutex();

// Stores the configuration text {"fake_lib", "lib_dir"}; malformed text changes nothing.
void configure(const char* json);

// The driver table, or null with the kept failure text copied into *why (when given). Never throws.
const Driver* driver(std::string* why);

// The cuBLASLt table; throws std::runtime_error with the kept failure text.
const LtApi& lt();

// The cuBLASLt table when a load already succeeded, else null; never loads.
const LtApi* lt_if_loaded();

// The substitute library's handle when the driver was opened from it, else null.
void* fake_handle();

// The folder of this library, "." when the loader cannot say.
std::string own_dir();

// Throw "<what>: <driver error text or number>" for a non-zero result.
void cu_check(const Driver& d, CUresult r, const char* what);
// Throw "<what>: <status text or number>" for a non-zero status.
void lt_check(cublasStatus_t s, const char* what);

}  // namespace ks_lt
