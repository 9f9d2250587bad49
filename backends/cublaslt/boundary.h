// Texts handed out of the library and the rule that turns failures into answers at the C boundary.
#pragma once

#include <exception>
#include <string>

namespace ks_lt {

// malloc'd copy of the text with its NUL; the caller frees it with ks_free.
char* dup(const std::string& text);

// Stores dup(text) through err when err is not null.
void set_err(char** err, const std::string& text);

// Runs body; a failure stores its message through err and answers fail.
template <typename Fn, typename R>
R guarded(char** err, R fail, Fn&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    try {
      set_err(err, e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      set_err(err, "cuBLASLt: unknown failure");
    } catch (...) {
    }
  }
  return fail;
}

}  // namespace ks_lt
