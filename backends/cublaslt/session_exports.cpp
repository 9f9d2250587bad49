// The session exports: open, describe, predict, time, place and close.
#include <cstdlib>
#include <stdexcept>

#include "backends/common/ks_backend.h"
#include "backends/cublaslt/boundary.h"
#include "backends/cublaslt/chain.h"
#include "backends/cublaslt/placement.h"
#include "backends/cublaslt/session_open.h"
#include "backends/cublaslt/timed_loop.h"

namespace {

// A null handle throws here, so callers use this inside guarded or their own try. A non-null
// pointer is cast unchecked and must come from ks_session_open.
ks_lt::Session* as_session(void* p) {
  if (p == nullptr) throw std::runtime_error("cublaslt: no session");
  return static_cast<ks_lt::Session*>(p);
}

// Encodes the single input into host bytes, runs the session's chosen algorithm over the chain and
// hands back the decoded result as a one-item list. *outputs is written last, so a throw leaves it
// untouched.
int predict(ks_lt::Session& s, const ks_tensors* inputs, ks_tensors* outputs) {
  // CUDA keeps the current context per thread, and this call may arrive on another thread than the
  // one that opened the session.
  s.make_current();
  if (inputs == nullptr || inputs->count != 1 || inputs->items == nullptr)
    throw std::runtime_error("cublaslt: one input expected");
  std::vector<unsigned char> in(s.act_bytes), out(s.act_bytes);
  ks_lt::encode_into(s, inputs->items[0], in.data());
  ks_lt::run_chain(s, s.algo, in.data(), out.data());
  const std::vector<unsigned char> decoded = ks_lt::decode_output(s, out.data());
  // Zeroed memory, so freeing the item after fill_output stops part-way meets null pointers
  // instead of garbage.
  auto* item = static_cast<ks_tensor*>(std::calloc(1, sizeof(ks_tensor)));
  if (item == nullptr) throw std::bad_alloc();
  ks_tensors owned{item, 1};
  try {
    ks_lt::fill_output(s, decoded, *item);
  } catch (...) {
    ks_tensors_free(&owned, 0);
    throw;
  }
  *outputs = owned;
  return KS_OK;
}

}  // namespace

extern "C" {

void* ks_session_open(const char* target_key, const char* variant_json, const char* options_json, char** err) {
  return ksc::guarded(err, static_cast<void*>(nullptr), ks_lt::kBoundary,
                      [&]() -> void* { return ks_lt::open_session(target_key, variant_json, options_json); });
}

// There is no err parameter, so a failure, a null session included, shows only as KS_ERROR.
int ks_session_io_spec(void* session, char** out_json) {
  try {
    *out_json = ks_lt::dup(ks_lt::io_spec_json(*as_session(session)));
    return KS_OK;
  } catch (...) {
    return KS_ERROR;
  }
}

int ks_session_predict(void* session, const ks_tensors* inputs, ks_tensors* outputs, char** err) {
  // Cleared before the guarded part, so a call that fails early still leaves an empty list.
  if (outputs != nullptr) *outputs = ks_tensors{nullptr, 0};
  return ksc::guarded(err, static_cast<int>(KS_ERROR), ks_lt::kBoundary, [&] {
    if (outputs == nullptr) throw std::runtime_error("cublaslt: no output list");
    return predict(*as_session(session), inputs, outputs);
  });
}

int ks_session_timed_loop(void* session, const ks_tensors* inputs, int k, const char* config_json,
                          const int* capture_iters, int n_capture, const int32_t* cancel, ks_progress_fn progress,
                          void* user, double** out_times, int* out_count, char** out_index_json,
                          ks_tensors** out_captured, char** err) {
  return ksc::guarded(err, static_cast<int>(KS_ERROR), ks_lt::kBoundary, [&] {
    ks_lt::Session& s = *as_session(session);
    s.make_current();
    ks_lt::LoopResult result;
    std::string message;
    const int answer = ks_lt::timed_loop(
        s, ks_lt::LoopCall{inputs, k, config_json, capture_iters, n_capture, cancel, progress, user}, result, message);
    // Only a bad configuration carries text. A cancelled loop passes on its code alone, and in
    // both cases the out parameters stay unwritten.
    if (answer == KS_BAD_LOOP) ks_lt::set_err(err, message);
    if (answer != KS_OK) return answer;
    *out_times = result.times;
    *out_count = result.count;
    *out_index_json = result.index_json;
    *out_captured = result.captured;
    // The cast makes both returns plain int, as the lambda's deduced return type requires.
    return static_cast<int>(KS_OK);
  });
}

char* ks_session_placement(void* session) {
  try {
    return ks_lt::dup(ks_lt::placement_json(*as_session(session)));
  } catch (...) {
    return nullptr;
  }
}

// Deleting null does nothing, so a null handle is accepted here, unlike in the other exports.
void ks_session_close(void* session) {
  try {
    delete static_cast<ks_lt::Session*>(session);
  } catch (...) {
  }
}

}  // extern "C"
