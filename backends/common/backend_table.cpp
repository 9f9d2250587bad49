/*
 * Frees what each item owns before the item array, because those pointers are read from it; with
 * null items, count is ignored.
 */
#include "backends/common/backend_table.h"

#include <cstdlib>

namespace ksc {

void free_tensors(ks_tensors* list, int free_struct) noexcept {
  if (list == nullptr) return;
  for (int32_t i = 0; i < list->count && list->items != nullptr; ++i) {
    std::free(list->items[i].name);
    std::free(list->items[i].shape);
    std::free(list->items[i].data);
  }
  std::free(list->items);
  if (free_struct) std::free(list);
}

}  // namespace ksc
