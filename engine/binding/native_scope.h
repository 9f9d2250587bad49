// All native memory of one host call into a backend library: zero-filled, released together when the
// call returns or fails.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace ks {

class NativeScope {
 public:
  NativeScope() = default;
  NativeScope(const NativeScope&) = delete;
  NativeScope& operator=(const NativeScope&) = delete;
  ~NativeScope();

  // At least one zero-filled byte, so a zero-length block still has an address.
  void* bytes(std::size_t n);
  template <class T>
  T* cells(std::size_t n) {
    return static_cast<T*>(bytes(sizeof(T) * (n == 0 ? 1 : n)));
  }
  // NUL-terminated copy.
  char* text(std::string_view s);

 private:
  std::vector<void*> blocks_;
};

}  // namespace ks
