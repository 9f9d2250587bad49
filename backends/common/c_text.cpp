/*
 * Makes the malloc'd texts handed to the host: dup reports lack of memory by throwing, while the
 * set_err overloads all end in the three-argument one, which allocates without exceptions.
 */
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

// Passing c_str() ends the message at the first embedded NUL, whereas dup copies the full size.
void set_err(char** err, const std::string& text) noexcept { set_err(err, "", text.c_str()); }

void set_err(char** err, const char* text) noexcept { set_err(err, "", text); }

void set_err(char** err, const char* prefix, const char* text) noexcept {
  if (err == nullptr) return;
  const size_t head = std::strlen(prefix), tail = std::strlen(text);
  *err = static_cast<char*>(std::malloc(head + tail + 1));
  if (*err == nullptr) return;
  std::memcpy(*err, prefix, head);
  std::memcpy(*err + head, text, tail + 1);
}

}  // namespace ksc
