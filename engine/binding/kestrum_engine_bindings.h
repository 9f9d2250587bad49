// The sixteen functions of one backend library, looked up on first call through its function table
// ("ks_get_api_<engine>") when it exports one, else by symbol name.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "backends/common/ks_backend.h"
#include "engine/native/native_library.h"

namespace ks {

// Maps a symbol name to the address of a C function; throws std::invalid_argument when it has none.
using SymbolLookup = std::function<void*(const std::string& name)>;

class KestrumEngineBindings {
 public:
  explicit KestrumEngineBindings(SymbolLookup lookup) : lookup_(std::move(lookup)) {}
  // The library's own symbols, by name.
  explicit KestrumEngineBindings(const NativeLibrary& library);

  int ks_abi_version();
  const char* ks_backend_name();
  int ks_backend_available(char** reason);
  char* ks_backend_targets();
  char* ks_backend_versions();
  void* ks_session_open(const char* target_key, const char* variant_json, const char* options_json, char** err);
  int ks_session_io_spec(void* session, char** out_json);
  int ks_session_predict(void* session, const ks_tensors* inputs, ks_tensors* outputs, char** err);
  int ks_session_predict_batch(void* session, const ks_tensors* inputs, int batch, ks_tensors* outputs,
                               char** err);
  int ks_session_timed_loop(void* session, const ks_tensors* inputs, int k, const char* config_json,
                            const int* capture_iters, int n_capture, const int32_t* cancel,
                            ks_progress_fn progress, void* user, double** out_times, int* out_count,
                            char** out_index_json, ks_tensors** out_captured, char** err);
  int ks_session_concurrency_probe(void* session, const ks_tensors* inputs, int streams, int iters_per_stream,
                                   const int32_t* cancel, double* out_ips, char** err);
  int ks_session_contention_probe(void* session, void* rival, const ks_tensors* inputs,
                                  const ks_tensors* rival_inputs, int iters, const int32_t* cancel,
                                  double* out_ips, double* out_rival_ips, char** err);
  char* ks_session_placement(void* session);
  void ks_session_close(void* session);
  void ks_free(void* p);
  void ks_tensors_free(ks_tensors* list, int free_struct);

  static constexpr int kFunctions = 16;
  // Symbol names in table order; the table's slots follow its 8-byte version field in this order.
  static const std::array<const char*, kFunctions>& symbolNames();

 private:
  template <class F>
  F fn(int slot);

  SymbolLookup lookup_;
  std::array<void*, kFunctions> cache_{};
};

// Binds an opened library; `engine` is the backend's name as the opener knows it ("onnxruntime",
// "cublaslt" or an extra library's registered name).
KestrumEngineBindings bindingsFor(const NativeLibrary& library, const std::string& engine);

// A lookup that answers from a function table laid out as ks_backend_api; slots are read when asked.
SymbolLookup tableLookup(const ks_backend_api* table);

}  // namespace ks
