// The exported C functions of libkestrum_ort and its function table.
#include "backends/common/backend_table.h"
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

// May run the whole discovery pass. A 0 comes from a pass that threw, with the message put into
// reason, since a finished pass lists at least one target.
int ks_backend_available(char** reason) {
  try {
    return ks_ort::targets().empty() ? 0 : 1;
  } catch (const std::exception& e) {
    ksc::set_err_from(reason, [&] { return ks_ort::availability_reason(e.what()); });
    return 0;
  }
}

char* ks_backend_targets(void) {
  return ksc::text_or("[]", [] { return ks_ort::targets_json(ks_ort::targets()); });
}

char* ks_backend_versions(void) { return ksc::text_or("{}", ks_ort::versions_json); }

// Ignores its inputs and leaves the output list untouched; only err is set.
int ks_session_predict_batch(void*, const ks_tensors*, int, ks_tensors*, char** err) {
  ks_ort::set_err(err, "ONNX Runtime sessions have no batched path");
  return KS_UNSUPPORTED;
}

// Uses free, so the pointer must come from the malloc family; null is a no-op.
void ks_free(void* p) { std::free(p); }

void ks_tensors_free(ks_tensors* list, int free_struct) { ksc::free_tensors(list, free_struct); }

// There is no result to report through, and an exception must not cross the C boundary, so
// failures are swallowed.
void ks_ort_configure(const char* config_json) {
  try {
    ks_ort::configure(config_json);
  } catch (const std::exception&) {
  }
}

char* ks_ort_number_cards(const char* text) {
  return ksc::text_or(nullptr, [text] { return ks_ort::number_cards_text(text); });
}

// Built at compile time with static storage, so the pointer handed out below stays valid while the
// library is loaded.
static constexpr ks_backend_api api = ksc::backend_table();

const ks_backend_api* ks_get_api_onnxruntime(void) { return &api; }

}  // extern "C"
