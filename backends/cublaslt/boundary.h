// Texts handed out of the library and how failures read at the C boundary.
#pragma once

#include "backends/common/c_text.h"

namespace ks_lt {

using ksc::dup;
using ksc::set_err;

// The library's messages name it already; only a failure without one needs the
// name added.
inline constexpr ksc::Boundary kBoundary{"", "cuBLASLt: unknown failure"};

}  // namespace ks_lt
