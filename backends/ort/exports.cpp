// The exported C functions of libkestrum_ort and its function table.
#include "backends/common/ks_backend.h"
#include "backends/ort/card_numbering.h"
#include "backends/ort/discovery.h"
#include "backends/ort/interop.h"
#include "backends/ort/plugin_eps.h"
#include "backends/ort/versions.h"

#include <cstdlib>
#include <exception>

extern "C" {

int ks_abi_version(void) { return KS_ABI_VERSION; }

const char* ks_backend_name(void) { return "onnxruntime"; }

int ks_backend_available(char** reason) {
  try {
    return ks_ort::targets().empty() ? 0 : 1;
  } catch (const std::exception& e) {
    try {
      ks_ort::set_err(reason, ks_ort::availability_reason(e.what()));
    } catch (const std::exception&) {
    }
    return 0;
  }
}

char* ks_backend_targets(void) {
  try {
    return ks_ort::dup(ks_ort::targets_json(ks_ort::targets()));
  } catch (const std::exception&) {
    return ks_ort::dup("[]");
  }
}

char* ks_backend_versions(void) {
  try {
    return ks_ort::dup(ks_ort::versions_json());
  } catch (const std::exception&) {
    return ks_ort::dup("{}");
  }
}

int ks_session_predict_batch(void*, const ks_tensors*, int, ks_tensors*, char** err) {
  try {
    ks_ort::set_err(err, "ONNX Runtime sessions have no batched path");
  } catch (const std::exception&) {
  }
  return KS_UNSUPPORTED;
}

void ks_free(void* p) { std::free(p); }

void ks_tensors_free(ks_tensors* list, int free_struct) {
  if (!list) return;
  for (int32_t i = 0; i < list->count && list->items; ++i) {
    std::free(list->items[i].name);
    std::free(list->items[i].shape);
    std::free(list->items[i].data);
  }
  std::free(list->items);
  if (free_struct) std::free(list);
}

void ks_ort_configure(const char* config_json) {
  try {
    ks_ort::configure(config_json);
  } catch (const std::exception&) {
  }
}

char* ks_ort_number_cards(const char* text) {
  try {
    return ks_ort::dup(ks_ort::number_cards_text(text));
  } catch (const std::exception&) {
    return nullptr;
  }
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

const ks_backend_api* ks_get_api_onnxruntime(void) { return &api; }

}  // extern "C"
