// Opening a session: the checks, the device set-up and the choice of path and algorithm.
#pragma once

#include "backends/cublaslt/session.h"

namespace ks_lt {

// The whole open: checks, device set-up, then the algorithm choice.
Session* open_session(const char* target_key, const char* variant_json, const char* options_json);

}  // namespace ks_lt
