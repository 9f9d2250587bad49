// Planning a slim build's run against its store: the CUDA stand-in targets and what is still missing.
#pragma once

#include <vector>

#include "core/components/component_store.h"
#include "core/components/missing_set.h"
#include "core/model/planner.h"
#include "core/model/run_config.h"

namespace ks {

// Some pair is a cuBLASLt target.
bool wantsNvidiaFiles(const std::vector<BackendTarget>& pairs);

// The loader can open libcuda.so.1 (the handle stays open).
bool nvidiaDriverPresent();

// When ONNX Runtime has no CUDA target here, one ONNX Runtime CUDA target per cuBLASLt target, so the
// plan includes what the CUDA path will need once the NVIDIA libraries are there.
std::vector<BackendTarget> withCudaStandIns(const std::vector<BackendTarget>& pairs);

// The plan of the configuration and what its files still need. Carry-over from older pack folders
// happens only with the store lock held.
SlimStatus slimStatus(const ComponentStore& store, const RunConfig& config, const Suite& suite,
                      const std::vector<BackendTarget>& pairs, const StoreLock* held = nullptr);

}  // namespace ks
