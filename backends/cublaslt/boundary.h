// Texts handed out of the library and the rule that turns failures into answers at the C boundary.
#pragma once

#include <exception>
#include <string>

#include "backends/common/c_text.h"

namespace ks_lt {

using ksc::dup;
using ksc::set_err;

// Runs body; a failure stores its message through err and answers fail.
template <typename Fn, typename R>
R guarded(char** err, R fail, Fn&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    set_err(err, e.what());
  } catch (...) {
    set_err(err, "cuBLASLt: unknown failure");
  }
  return fail;
}

}  // namespace ks_lt
