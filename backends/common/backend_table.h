// The function table a backend library hands out, and the release of its tensor lists.
#pragma once

#include "backends/common/ks_backend.h"

namespace ksc {

// The table over the library's own interface functions. `free_fn` fills the free slot, so a library
// can answer the table's frees apart from the exported symbol.
constexpr ks_backend_api backend_table(void (*free_fn)(void*) = ks_free) {
  return {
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
      free_fn,
      ks_tensors_free,
  };
}

// Frees every name, shape and data block of a list made with malloc, its items, and with
// free_struct the list itself. A null list is nothing to free.
void free_tensors(ks_tensors* list, int free_struct) noexcept;

}  // namespace ksc
