#include "backends/common/c_text.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace ksc {

char* dup(const std::string& text) {
  char* p = static_cast<char*>(std::malloc(text.size() + 1));
  if (p == nullptr) throw std::bad_alloc();
  std::memcpy(p, text.c_str(), text.size() + 1);
  return p;
}

void set_err(char** err, const std::string& text) noexcept {
  if (err == nullptr) return;
  *err = static_cast<char*>(std::malloc(text.size() + 1));
  if (*err != nullptr) std::memcpy(*err, text.c_str(), text.size() + 1);
}

}  // namespace ksc
