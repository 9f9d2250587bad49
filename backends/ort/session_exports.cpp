// Session exports. Sessions come with the session layer; until then every call answers an error.
#include "backends/common/ks_backend.h"
#include "backends/ort/interop.h"

#include <exception>

namespace {
const char* kNoSessions = "ONNX Runtime sessions are not available in this build";

int noSessions(char** err) {
  try {
    ks_ort::set_err(err, kNoSessions);
  } catch (const std::exception&) {
  }
  return KS_ERROR;
}
}  // namespace

extern "C" {

void* ks_session_open(const char*, const char*, const char*, char** err) {
  noSessions(err);
  return nullptr;
}

int ks_session_io_spec(void*, char**) { return KS_ERROR; }

int ks_session_predict(void*, const ks_tensors*, ks_tensors* outputs, char** err) {
  if (outputs) {
    outputs->items = nullptr;
    outputs->count = 0;
  }
  return noSessions(err);
}

int ks_session_timed_loop(void*, const ks_tensors*, int, const char*, const int*, int, const int32_t*,
                          ks_progress_fn, void*, double**, int*, char**, ks_tensors**, char** err) {
  return noSessions(err);
}

int ks_session_concurrency_probe(void*, const ks_tensors*, int, int, const int32_t*, double*, char** err) {
  return noSessions(err);
}

int ks_session_contention_probe(void*, void*, const ks_tensors*, const ks_tensors*, int, const int32_t*, double*,
                                double*, char** err) {
  return noSessions(err);
}

char* ks_session_placement(void*) { return nullptr; }

void ks_session_close(void*) {}

char* ks_ort_cache_memo(const char*) {
  try {
    return ks_ort::dup("{\"hits\":0,\"misses\":0}");
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // extern "C"
