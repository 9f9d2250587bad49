/*
 * Blocks come from calloc and are recorded in one list that the destructor frees, so a pointer
 * handed out here must not outlive the scope.
 */
#include "engine/binding/native_scope.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace ks {

NativeScope::~NativeScope() {
  for (void* p : blocks_) std::free(p);
}

void* NativeScope::bytes(std::size_t n) {
  blocks_.reserve(blocks_.size() + 1);  // so the push below cannot fail after the allocation
  void* p = std::calloc(n == 0 ? 1 : n, 1);
  if (p == nullptr) throw std::bad_alloc();
  blocks_.push_back(p);
  return p;
}

char* NativeScope::text(std::string_view s) {
  // The extra byte stays zero and ends the text.
  char* p = static_cast<char*>(bytes(s.size() + 1));
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  return p;
}

}  // namespace ks
