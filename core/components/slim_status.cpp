#include "core/components/slim_status.h"

#include <dlfcn.h>

#include "core/components/slim_build.h"

namespace ks {

bool wantsNvidiaFiles(const std::vector<BackendTarget>& pairs) {
  for (const auto& p : pairs)
    if (p.backend && p.backend->name() == "cublaslt") return true;
  return false;
}

bool nvidiaDriverPresent() { return ::dlopen("libcuda.so.1", RTLD_NOW | RTLD_GLOBAL) != nullptr; }

std::vector<BackendTarget> withCudaStandIns(const std::vector<BackendTarget>& pairs) {
  std::shared_ptr<Backend> ort;
  for (const auto& p : pairs) {
    if (!p.backend || p.backend->name() != "onnxruntime") continue;
    if (!ort) ort = p.backend;
    // One real CUDA target is enough to return the list unchanged.
    if (p.target.ep() == std::optional<std::string>("CUDAExecutionProvider")) return pairs;
  }
  if (!ort) return pairs;
  std::vector<BackendTarget> out = pairs;
  for (const auto& p : pairs) {
    if (!p.backend || p.backend->name() != "cublaslt") continue;
    Target t;
    t.backend = "onnxruntime";
    t.key = "cuda-" + p.target.key;
    t.role = "gpu";
    t.name = p.target.device.model + " (CUDA)";
    t.precisions = {"fp16", "fp32", "tf32"};
    t.vendor = "nvidia";
    t.options = JsonObject{{"ep", "CUDAExecutionProvider"}};
    t.device = p.target.device;
    out.push_back({ort, std::move(t)});
  }
  return out;
}

SlimStatus slimStatus(const ComponentStore& store, const RunConfig& config, const Suite& suite,
                      const std::vector<BackendTarget>& pairs, const StoreLock* held) {
  bool wanted = false;
  // Without pins nothing is wanted and the driver is not probed. Plugin-only pins depend on the
  // driver, other pins on a cuBLASLt target.
  if (store.nvidiaDir()) wanted = store.nvidiaPluginOnly() ? nvidiaDriverPresent() : wantsNvidiaFiles(pairs);
  const bool loadedAtStart = nvidiaLoadedAtStart(store.dataDir().string());
  SlimStatus status;
  status.steps = plan(config, suite, wanted && !loadedAtStart ? withCudaStandIns(pairs) : pairs);
  status.missing = store.missing(filesForSteps(status.steps), wanted, held);
  status.cudaJustArrived = wanted && !loadedAtStart && !status.missing.nvidiaMissing;
  return status;
}

}  // namespace ks
