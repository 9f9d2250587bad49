// The library-wide exports of libkestrum_cublaslt and its function table.
#include <cstdlib>
#include <exception>

#include "backends/common/ks_backend.h"
#include "backends/common/ksjson.h"
#include "backends/cublaslt/boundary.h"
#include "backends/cublaslt/discovery.h"
#include "backends/cublaslt/loader.h"
#include "backends/cublaslt/versions.h"

namespace {

void store_reason(char** reason, const std::string& why) {
  if (reason == nullptr) return;
  ksjson::Writer w('{');
  w.key("reason");
  w.str(why);
  w.close('}');
  *reason = ks_lt::dup(w.out);
}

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
    if (reason) *reason = ks_lt::dup("{\"reason\":\"no NVIDIA GPU could be identified\"}");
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
    try {
      store_reason(reason, e.what());
    } catch (...) {
    }
  } catch (...) {
  }
  return 0;
}

char* ks_backend_targets(void) {
  try {
    return ks_lt::dup(ks_lt::targets_json(ks_lt::targets()));
  } catch (...) {
    try {
      return ks_lt::dup("[]");
    } catch (...) {
      return nullptr;
    }
  }
}

char* ks_backend_versions(void) {
  try {
    return ks_lt::dup(ks_lt::versions_json());
  } catch (...) {
    return nullptr;
  }
}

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

void ks_free(void* p) { std::free(p); }

void ks_tensors_free(ks_tensors* list, int free_struct) {
  if (list == nullptr) return;
  for (int32_t i = 0; i < list->count && list->items != nullptr; ++i) {
    std::free(list->items[i].name);
    std::free(list->items[i].shape);
    std::free(list->items[i].data);
  }
  std::free(list->items);
  if (free_struct) std::free(list);
}

static const ks_backend_api api = {
    KS_ABI_VERSION,
    ks_abi_version,
    ks_backend_name,
    ks_backend_available,
    ks_backend_targets,
    ks_backend_versions,
    ks_session_open,
    ks_session_io_spec,
    ks_session_predict,
    ks_session_predict_batch,
    ks_session_timed_loop,
    ks_session_concurrency_probe,
    ks_session_contention_probe,
    ks_session_placement,
    ks_session_close,
    ks_free,
    ks_tensors_free,
};

const ks_backend_api* ks_get_api_cublaslt(void) { return &api; }

}  // extern "C"
