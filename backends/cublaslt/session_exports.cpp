// The session exports. Sessions are not measured yet: opening one answers its failure.
#include <stdexcept>

#include "backends/common/ks_backend.h"
#include "backends/cublaslt/boundary.h"
#include "backends/cublaslt/discovery.h"
#include "backends/cublaslt/loader.h"

extern "C" {

void* ks_session_open(const char* target_key, const char*, const char*, char** err) {
  return ks_lt::guarded(err, static_cast<void*>(nullptr), [&]() -> void* {
    std::string why;
    if (ks_lt::driver(&why) == nullptr) throw std::runtime_error(why);
    const std::string key = target_key ? target_key : "";
    bool known = false;
    for (const auto& t : ks_lt::targets()) known = known || t.key == key;
    if (!known) throw std::runtime_error("unknown target " + key);
    throw std::runtime_error("cuBLASLt: GEMM sessions are not available in this build");
  });
}

int ks_session_io_spec(void*, char**) { return KS_ERROR; }

int ks_session_predict(void*, const ks_tensors*, ks_tensors* outputs, char** err) {
  if (outputs) *outputs = ks_tensors{nullptr, 0};
  ks_lt::set_err(err, "cuBLASLt: no session");
  return KS_ERROR;
}

int ks_session_timed_loop(void*, const ks_tensors*, int, const char*, const int*, int, const int32_t*, ks_progress_fn,
                          void*, double**, int*, char**, ks_tensors**, char** err) {
  ks_lt::set_err(err, "cuBLASLt: no session");
  return KS_ERROR;
}

char* ks_session_placement(void*) { return nullptr; }

void ks_session_close(void*) {}

}  // extern "C"
