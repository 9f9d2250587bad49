// Texts handed across the C boundary: malloc'd copies the host frees with ks_free, and error texts.
#pragma once

#include <string>

namespace ksc {

// malloc'd copy of the text with its NUL; std::bad_alloc when there is no memory for it.
char* dup(const std::string& text);

// Stores dup(text) through err when err is not null. Never throws: without memory for the text the
// caller still gets its failure answer, only with no message (*err stays null).
void set_err(char** err, const std::string& text) noexcept;

// dup(make()); on any failure a copy of the fallback, or null without one or without memory for
// it. Never throws, so nothing crosses the C boundary.
template <typename Make>
char* text_or(const char* fallback, Make&& make) noexcept {
  try {
    return dup(make());
  } catch (...) {
  }
  if (fallback == nullptr) return nullptr;
  try {
    return dup(fallback);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace ksc
