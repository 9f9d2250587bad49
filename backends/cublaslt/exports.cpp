// The library-wide exports of libkestrum_cublaslt and its function table.
#include <cstdlib>
#include <exception>

#include "backends/common/backend_table.h"
#include "backends/common/ks_backend.h"
#include "backends/common/target_json.h"
#include "backends/cublaslt/boundary.h"
#include "backends/cublaslt/discovery.h"
#include "backends/cublaslt/loader.h"
#include "backends/cublaslt/versions.h"

namespace {

// A caller that passes no reason pointer costs nothing: the JSON text is not even built.
void store_reason(char** reason, const std::string& why) {
  if (reason == nullptr) return;
  *reason = ks_lt::dup(ksc::reason_json(why));
}

// The reason names the first obstacle found. targets() comes last because its first call fixes the
// list for the whole process, and here it is reached only once a driver has loaded and passed the
// age check.
int available(char** reason) {
  std::string why;
  const ks_lt::Driver* d = ks_lt::driver(&why);
  if (d == nullptr) {
    store_reason(reason, why);
    return 0;
  }
  if (auto old = ks_lt::too_old_driver(*d)) {
    store_reason(reason, *old);
    return 0;
  }
  if (ks_lt::targets().empty()) {
    store_reason(reason, "no NVIDIA GPU could be identified");
    return 0;
  }
  return 1;
}

int declined(char** err, const char* text) {
  ks_lt::set_err(err, text);
  return KS_UNSUPPORTED;
}

}  // namespace

extern "C" {

int ks_abi_version(void) { return KS_ABI_VERSION; }

const char* ks_backend_name(void) { return "cublaslt"; }

// Exceptions must not cross the C boundary and there is no return value to report them, so a
// configuration that throws is dropped silently.
void ks_cublaslt_configure(const char* config_json) {
  try {
    ks_lt::configure(config_json);
  } catch (...) {
  }
}

int ks_backend_available(char** reason) {
  try {
    return available(reason);
  } catch (const std::exception& e) {
    // A known exception becomes the reason text; with any other, the reason is left untouched and
    // the answer is still 0.
    ksc::set_err_from(reason, [&] { return ksc::reason_json(e.what()); });
  } catch (...) {
  }
  return 0;
}

char* ks_backend_targets(void) {
  return ksc::text_or("[]", [] { return ks_lt::targets_json(ks_lt::targets()); });
}

char* ks_backend_versions(void) { return ksc::text_or(nullptr, ks_lt::versions_json); }

int ks_session_predict_batch(void*, const ks_tensors*, int, ks_tensors*, char** err) {
  return declined(err, "cuBLASLt sessions have no batched path");
}

int ks_session_concurrency_probe(void*, const ks_tensors*, int, int, const int32_t*, double*, char** err) {
  return declined(err, "cuBLASLt: no concurrency probe");
}

int ks_session_contention_probe(void*, void*, const ks_tensors*, const ks_tensors*, int, const int32_t*, double*,
                                double*, char** err) {
  return declined(err, "cuBLASLt: no contention probe");
}

// Texts made by dup come from this library's malloc, so they must be released here and not by the
// caller's own allocator.
void ks_free(void* p) { std::free(p); }

void ks_tensors_free(ks_tensors* list, int free_struct) { ksc::free_tensors(list, free_struct); }

// Built at compile time with static storage, so the returned pointer stays valid while the library
// is loaded.
static constexpr ks_backend_api api = ksc::backend_table();

const ks_backend_api* ks_get_api_cublaslt(void) { return &api; }

}  // extern "C"
