/*
 * Copies message text into malloc'd, null-terminated buffers that a C caller can own; a failed
 * allocation surfaces as std::bad_alloc.
 */
#include "backends/cublaslt/boundary.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace ks_lt {

char* dup(const std::string& text) {
  char* p = static_cast<char*>(std::malloc(text.size() + 1));
  if (p == nullptr) throw std::bad_alloc();
  std::memcpy(p, text.c_str(), text.size() + 1);
  return p;
}

void set_err(char** err, const std::string& text) {
  if (err != nullptr) *err = dup(text);
}

}  // namespace ks_lt
