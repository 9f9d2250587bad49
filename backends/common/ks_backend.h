/* The C interface that every measurement backend library answers.
 * Layouts are fixed: the host reads these structures and the function table by byte offset. */
#ifndef KS_BACKEND_H
#define KS_BACKEND_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KS_ABI_VERSION 2

/* Status codes of every operation that can fail. */
enum ks_status {
  KS_OK = 0,
  KS_ERROR = 1,        /* failed; message through err */
  KS_UNSUPPORTED = 2,  /* this backend does not offer the operation; message through err */
  KS_CANCELLED = 3,    /* cancel flag set or progress callback asked to stop; no message */
  KS_BAD_LOOP = 4      /* timed-loop configuration not JSON, or no input sets; message through err */
};

/* Element type codes. */
enum ks_dtype {
  KS_FLOAT32 = 0,
  KS_FLOAT16 = 1,
  KS_BFLOAT16 = 2,
  KS_INT8 = 3,
  KS_UINT8 = 4,
  KS_INT16 = 5,
  KS_INT32 = 6,
  KS_INT64 = 7,
  KS_BOOL = 8
};

typedef struct ks_tensor {
  char* name;      /* offset 0 */
  int32_t dtype;   /* offset 8, enum ks_dtype */
  int32_t ndim;    /* offset 12 */
  int64_t* shape;  /* offset 16, ndim dimensions, outermost first */
  void* data;      /* offset 24, row-major, little-endian, dense */
  int64_t nbytes;  /* offset 32 */
} ks_tensor;

typedef struct ks_tensors {
  ks_tensor* items; /* offset 0 */
  int32_t count;    /* offset 8 */
} ks_tensors;

typedef int (*ks_progress_fn)(void* user, double fraction);

typedef struct ks_backend_api {
  uint64_t version; /* KS_ABI_VERSION */
  int (*abi)(void);
  const char* (*backend_name)(void);
  int (*backend_available)(char** reason);
  char* (*backend_targets)(void);
  char* (*backend_versions)(void);
  void* (*session_open)(const char* target_key, const char* variant_json, const char* options_json, char** err);
  int (*session_io_spec)(void* session, char** out_json);
  int (*session_predict)(void* session, const ks_tensors* inputs, ks_tensors* outputs, char** err);
  int (*session_predict_batch)(void* session, const ks_tensors* inputs, int batch, ks_tensors* outputs, char** err);
  int (*session_timed_loop)(void* session, const ks_tensors* inputs, int k, const char* config_json,
                            const int* capture_iters, int n_capture, const int32_t* cancel,
                            ks_progress_fn progress, void* user, double** out_times, int* out_count,
                            char** out_index_json, ks_tensors** out_captured, char** err);
  int (*session_concurrency_probe)(void* session, const ks_tensors* inputs, int streams, int iters_per_stream,
                                   const int32_t* cancel, double* out_ips, char** err);
  int (*session_contention_probe)(void* session, void* rival, const ks_tensors* inputs,
                                  const ks_tensors* rival_inputs, int iters, const int32_t* cancel,
                                  double* out_ips, double* out_rival_ips, char** err);
  char* (*session_placement)(void* session);
  void (*session_close)(void* session);
  void (*free)(void* p);
  void (*tensors_free)(ks_tensors* list, int free_struct);
} ks_backend_api;

#if defined(__cplusplus)
#define KS_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define KS_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
KS_STATIC_ASSERT(sizeof(ks_tensor) == 40, "ks_tensor is 40 bytes");
KS_STATIC_ASSERT(offsetof(ks_tensor, dtype) == 8 && offsetof(ks_tensor, ndim) == 12 &&
                     offsetof(ks_tensor, shape) == 16 && offsetof(ks_tensor, data) == 24 &&
                     offsetof(ks_tensor, nbytes) == 32,
                 "ks_tensor layout");
KS_STATIC_ASSERT(sizeof(ks_tensors) == 16 && offsetof(ks_tensors, count) == 8, "ks_tensors layout");
KS_STATIC_ASSERT(sizeof(ks_backend_api) == 136, "ks_backend_api is 136 bytes");
KS_STATIC_ASSERT(offsetof(ks_backend_api, abi) == 8 && offsetof(ks_backend_api, session_open) == 48 &&
                     offsetof(ks_backend_api, session_timed_loop) == 80 &&
                     offsetof(ks_backend_api, session_close) == 112 && offsetof(ks_backend_api, free) == 120 &&
                     offsetof(ks_backend_api, tensors_free) == 128,
                 "ks_backend_api layout");
#undef KS_STATIC_ASSERT

#if defined(_WIN32)
#define KS_EXPORT __declspec(dllexport)
#else
#define KS_EXPORT __attribute__((visibility("default")))
#endif

/* The sixteen functions of the table, exported by name as well. */
KS_EXPORT int ks_abi_version(void);
KS_EXPORT const char* ks_backend_name(void);
KS_EXPORT int ks_backend_available(char** reason);
KS_EXPORT char* ks_backend_targets(void);
KS_EXPORT char* ks_backend_versions(void);
KS_EXPORT void* ks_session_open(const char* target_key, const char* variant_json, const char* options_json,
                                char** err);
KS_EXPORT int ks_session_io_spec(void* session, char** out_json);
KS_EXPORT int ks_session_predict(void* session, const ks_tensors* inputs, ks_tensors* outputs, char** err);
KS_EXPORT int ks_session_predict_batch(void* session, const ks_tensors* inputs, int batch, ks_tensors* outputs,
                                       char** err);
KS_EXPORT int ks_session_timed_loop(void* session, const ks_tensors* inputs, int k, const char* config_json,
                                    const int* capture_iters, int n_capture, const int32_t* cancel,
                                    ks_progress_fn progress, void* user, double** out_times, int* out_count,
                                    char** out_index_json, ks_tensors** out_captured, char** err);
KS_EXPORT int ks_session_concurrency_probe(void* session, const ks_tensors* inputs, int streams,
                                           int iters_per_stream, const int32_t* cancel, double* out_ips,
                                           char** err);
KS_EXPORT int ks_session_contention_probe(void* session, void* rival, const ks_tensors* inputs,
                                          const ks_tensors* rival_inputs, int iters, const int32_t* cancel,
                                          double* out_ips, double* out_rival_ips, char** err);
KS_EXPORT char* ks_session_placement(void* session);
KS_EXPORT void ks_session_close(void* session);
KS_EXPORT void ks_free(void* p);
KS_EXPORT void ks_tensors_free(ks_tensors* list, int free_struct);

/* Table getters: "ks_get_api_" followed by the backend name. Each library exports its own. */
KS_EXPORT const ks_backend_api* ks_get_api_onnxruntime(void);
KS_EXPORT const ks_backend_api* ks_get_api_cublaslt(void);

/* Extra exports of the ONNX Runtime library. */
KS_EXPORT void ks_ort_configure(const char* config_json);
KS_EXPORT char* ks_ort_cache_memo(const char* run);
KS_EXPORT char* ks_ort_number_cards(const char* text);

/* Extra export of the cuBLASLt library. */
KS_EXPORT void ks_cublaslt_configure(const char* config_json);

#ifdef __cplusplus
}
#endif

#endif /* KS_BACKEND_H */
