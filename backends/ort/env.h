// The process's one runtime environment, made on first use and never released.
#pragma once

#include <onnxruntime_c_api.h>

namespace ks_ort {

// Throws OrtError when the environment cannot be created; the next call tries again.
OrtEnv* env();

}  // namespace ks_ort
