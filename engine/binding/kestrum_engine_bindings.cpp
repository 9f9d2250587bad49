/*
 * Calls the functions of a backend library by address, finding each address the first time it is
 * needed. bindingsFor chooses the lookup: the function table if the library exports a getter for
 * the engine, its plain symbols otherwise. A method passes its C signature and its Slot to fn,
 * which returns the cached address or asks the lookup, and then forwards its arguments unchanged.
 * Slot, symbolNames() and the table must keep one common order, or a call would land in the wrong
 * function.
 */
#include "engine/binding/kestrum_engine_bindings.h"

#include <stdexcept>

namespace ks {

namespace {

// The values index both symbolNames() and cache_. kFree is 14, so it stands for ks_free, found in
// a table at byte 8 + 14 * 8 = 120.
enum Slot {
  kAbi,
  kBackendName,
  kBackendAvailable,
  kBackendTargets,
  kBackendVersions,
  kSessionOpen,
  kSessionIoSpec,
  kSessionPredict,
  kSessionPredictBatch,
  kSessionTimedLoop,
  kSessionConcurrencyProbe,
  kSessionContentionProbe,
  kSessionPlacement,
  kSessionClose,
  kFree,
  kTensorsFree,
};

}  // namespace

const std::array<const char*, KestrumEngineBindings::kFunctions>& KestrumEngineBindings::symbolNames() {
  // The array's size is fixed at kFunctions, so a name left out would still compile, leaving a
  // null pointer at the end and the names after the gap one slot early.
  static const std::array<const char*, kFunctions> names = {
      "ks_abi_version",     "ks_backend_name",          "ks_backend_available",        "ks_backend_targets",
      "ks_backend_versions", "ks_session_open",         "ks_session_io_spec",          "ks_session_predict",
      "ks_session_predict_batch", "ks_session_timed_loop", "ks_session_concurrency_probe",
      "ks_session_contention_probe", "ks_session_placement", "ks_session_close", "ks_free", "ks_tensors_free"};
  return names;
}

// The lambda keeps its own copy of the NativeLibrary object, because lookups happen on later
// calls, when the caller's object may be gone.
KestrumEngineBindings::KestrumEngineBindings(const NativeLibrary& library)
    : lookup_([library](const std::string& name) -> void* {
        void* p = library.symbol(name.c_str());
        if (p == nullptr) {
          const std::string where = library.isProcess() ? std::string("the running process") : library.path();
          throw std::invalid_argument("undefined symbol " + name + " in " + where);
        }
        return p;
      }) {}

template <class F>
F KestrumEngineBindings::fn(int slot) {
  // A reference into the cache, so the assignment below stores the address for later calls. A
  // failed lookup throws before it, which leaves the slot empty and lets the next call try again.
  void*& p = cache_[slot];
  if (p == nullptr) {
    void* found = lookup_(symbolNames()[slot]);
    // A NULL address would crash at the call; refuse it like a missing symbol.
    if (found == nullptr) throw std::invalid_argument(std::string("no function for ") + symbolNames()[slot]);
    p = found;
  }
  // Nothing checks F against the real function: the type given by the calling method must match
  // the C declaration in argument order and return type.
  return reinterpret_cast<F>(p);
}

SymbolLookup tableLookup(const ks_backend_api* table) {
  // Holds just the pointer, so the table must stay in place as long as the bindings may still look
  // something up.
  return [table](const std::string& name) -> void* {
    const auto& names = KestrumEngineBindings::symbolNames();
    for (int i = 0; i < KestrumEngineBindings::kFunctions; ++i) {
      if (name == names[i]) {
        // The sixteen addresses follow the 8-byte version field, 8 bytes each, in table order.
        void* const* slots = reinterpret_cast<void* const*>(reinterpret_cast<const char*>(table) + 8);
        // ks_session_open is entry 5, read at byte 48. A null entry is returned as it is and
        // refused by fn.
        return slots[i];
      }
    }
    throw std::invalid_argument("no table entry for " + name);
  };
}

KestrumEngineBindings bindingsFor(const NativeLibrary& library, const std::string& engine) {
  const std::string getterName = "ks_get_api_" + engine;
  void* getter = library.symbol(getterName.c_str());
  // A missing getter is no error: the functions are then looked up as ordinary symbols, and one
  // that is absent shows up only when it is first called.
  if (getter == nullptr) return KestrumEngineBindings(library);
  using Getter = const ks_backend_api* (*)();
  const ks_backend_api* table = reinterpret_cast<Getter>(getter)();
  // An exported getter that yields null is an error, with no fallback to symbol names.
  if (table == nullptr) throw std::invalid_argument(getterName + " returned no function table");
  return KestrumEngineBindings(tableLookup(table));
}

int KestrumEngineBindings::ks_abi_version() { return fn<int (*)()>(kAbi)(); }

const char* KestrumEngineBindings::ks_backend_name() { return fn<const char* (*)()>(kBackendName)(); }

int KestrumEngineBindings::ks_backend_available(char** reason) {
  return fn<int (*)(char**)>(kBackendAvailable)(reason);
}

char* KestrumEngineBindings::ks_backend_targets() { return fn<char* (*)()>(kBackendTargets)(); }

char* KestrumEngineBindings::ks_backend_versions() { return fn<char* (*)()>(kBackendVersions)(); }

void* KestrumEngineBindings::ks_session_open(const char* target_key, const char* variant_json,
                                             const char* options_json, char** err) {
  return fn<void* (*)(const char*, const char*, const char*, char**)>(kSessionOpen)(target_key, variant_json,
                                                                                    options_json, err);
}

int KestrumEngineBindings::ks_session_io_spec(void* session, char** out_json) {
  return fn<int (*)(void*, char**)>(kSessionIoSpec)(session, out_json);
}

int KestrumEngineBindings::ks_session_predict(void* session, const ks_tensors* inputs, ks_tensors* outputs,
                                              char** err) {
  return fn<int (*)(void*, const ks_tensors*, ks_tensors*, char**)>(kSessionPredict)(session, inputs, outputs,
                                                                                     err);
}

int KestrumEngineBindings::ks_session_predict_batch(void* session, const ks_tensors* inputs, int batch,
                                                    ks_tensors* outputs, char** err) {
  return fn<int (*)(void*, const ks_tensors*, int, ks_tensors*, char**)>(kSessionPredictBatch)(
      session, inputs, batch, outputs, err);
}

int KestrumEngineBindings::ks_session_timed_loop(void* session, const ks_tensors* inputs, int k,
                                                 const char* config_json, const int* capture_iters, int n_capture,
                                                 const int32_t* cancel, ks_progress_fn progress, void* user,
                                                 double** out_times, int* out_count, char** out_index_json,
                                                 ks_tensors** out_captured, char** err) {
  using F = int (*)(void*, const ks_tensors*, int, const char*, const int*, int, const int32_t*, ks_progress_fn,
                    void*, double**, int*, char**, ks_tensors**, char**);
  return fn<F>(kSessionTimedLoop)(session, inputs, k, config_json, capture_iters, n_capture, cancel, progress,
                                  user, out_times, out_count, out_index_json, out_captured, err);
}

int KestrumEngineBindings::ks_session_concurrency_probe(void* session, const ks_tensors* inputs, int streams,
                                                        int iters_per_stream, const int32_t* cancel,
                                                        double* out_ips, char** err) {
  using F = int (*)(void*, const ks_tensors*, int, int, const int32_t*, double*, char**);
  return fn<F>(kSessionConcurrencyProbe)(session, inputs, streams, iters_per_stream, cancel, out_ips, err);
}

int KestrumEngineBindings::ks_session_contention_probe(void* session, void* rival, const ks_tensors* inputs,
                                                       const ks_tensors* rival_inputs, int iters,
                                                       const int32_t* cancel, double* out_ips,
                                                       double* out_rival_ips, char** err) {
  using F = int (*)(void*, void*, const ks_tensors*, const ks_tensors*, int, const int32_t*, double*, double*,
                    char**);
  // session and rival share one type, as do the two input lists and the two result pointers, so
  // only their order tells them apart.
  return fn<F>(kSessionContentionProbe)(session, rival, inputs, rival_inputs, iters, cancel, out_ips,
                                        out_rival_ips, err);
}

char* KestrumEngineBindings::ks_session_placement(void* session) {
  return fn<char* (*)(void*)>(kSessionPlacement)(session);
}

void KestrumEngineBindings::ks_session_close(void* session) { fn<void (*)(void*)>(kSessionClose)(session); }

// Texts and arrays the library allocated must go back through its own function, as the host's
// allocator need not be the same one.
void KestrumEngineBindings::ks_free(void* p) { fn<void (*)(void*)>(kFree)(p); }

// free_struct is 0 when the caller owns the record and just its items are the library's, and 1
// when the library allocated the record too.
void KestrumEngineBindings::ks_tensors_free(ks_tensors* list, int free_struct) {
  fn<void (*)(ks_tensors*, int)>(kTensorsFree)(list, free_struct);
}

}  // namespace ks
