/*
 * Builds the target list until one pass succeeds, then serves lookups and JSON from it. The first
 * call to targets() creates the environment, registers plugin providers and asks the devices for
 * targets. When that yields nothing or throws, a built-in table filtered by the runtime's provider
 * names takes over. The result is sorted by role and kept in one global that does not change
 * afterwards, so pointers from find_target stay valid. build_target_list receives both sources as
 * functions and touches no global itself.
 */
#include "backends/ort/discovery.h"

#include "backends/common/ksjson.h"
#include "backends/common/target_json.h"
#include "backends/ort/device_targets.h"
#include "backends/ort/env.h"
#include "backends/ort/ort_api.h"
#include "backends/ort/plugin_eps.h"

#include <algorithm>
#include <exception>
#include <mutex>

namespace ks_ort {
namespace {

// One row of the built-in table. A provider can have several rows, one per role, told apart by
// key.
struct Known {
  const char* ep;
  const char* role;
  const char* key;
  const char* name;
  OptionList provider_options;
  std::vector<std::string> precisions;
};

// Row order matters: fallback_targets walks this table, not the runtime's list, and the later sort
// is stable, so rows of equal role keep this order.
const std::vector<Known>& known_eps() {
  static const std::vector<Known> table = {
      {"QNNExecutionProvider", "npu", "qnn", "Qualcomm Hexagon NPU",
       {{"backend_path", "libQnnHtp.so"},
        {"htp_performance_mode", "burst"},
        {"htp_graph_finalization_optimization_mode", "3"}},
       {"a8w8", "a16w8", "w8", "w4", "fp16", "fp32"}},
      {"OpenVINOExecutionProvider", "npu", "openvino-npu", "Intel NPU (OpenVINO)", {{"device_type", "NPU"}},
       {"fp16", "a8w8", "w8", "w4", "fp32"}},
      {"OpenVINOExecutionProvider", "gpu", "openvino-gpu", "Intel GPU (OpenVINO)", {{"device_type", "GPU"}},
       {"fp16", "a8w8", "w8", "w4", "fp32"}},
      {"VitisAIExecutionProvider", "npu", "vitisai", "AMD XDNA NPU (Vitis AI)", {}, {"xint8", "bfp16", "a8w8"}},
      {"DmlExecutionProvider", "gpu", "dml", "GPU (DirectML)", {{"device_id", "0"}}, {"fp16", "w8", "w4", "fp32"}},
      {"CoreMLExecutionProvider", "npu", "coreml-ep-npu", "Apple Neural Engine (ORT CoreML EP)",
       {{"MLComputeUnits", "CPUAndNeuralEngine"}, {"ModelFormat", "MLProgram"}, {"RequireStaticInputShapes", "1"}},
       {"fp16", "fp32", "a8w8"}},
      {"CoreMLExecutionProvider", "gpu", "coreml-ep-gpu", "Apple GPU (ORT CoreML EP)",
       {{"MLComputeUnits", "CPUAndGPU"}, {"ModelFormat", "MLProgram"}, {"RequireStaticInputShapes", "1"}},
       {"fp16", "fp32"}},
      {"CUDAExecutionProvider", "gpu", "cuda", "NVIDIA GPU (CUDA)", {}, {"fp16", "fp32", "tf32"}},
  };
  return table;
}

// Any role other than cpu and gpu, npu included, ranks 2 and lands last.
int roleRank(const std::string& role) { return role == "cpu" ? 0 : role == "gpu" ? 1 : 2; }

// Published once and never destroyed: session handles point into it.
std::vector<TargetDef>& g_targets = *new std::vector<TargetDef>;
std::once_flag& g_once = *new std::once_flag;

void discover_targets() {
  // Called for its effect. A failure to create the environment throws here, outside the catch in
  // build_target_list, so it reaches the caller of targets() instead of being hidden by the
  // fallback table.
  env();
  register_plugin_eps();
  g_targets = build_target_list(targets_from_devices, available_providers);
}

}  // namespace

std::vector<std::string> available_providers() {
  const OrtApi& api = ort();
  char** names = nullptr;
  int n = 0;
  check(api.GetAvailableProviders(&names, &n));
  // The runtime owns the names, so they are copied before the release below.
  std::vector<std::string> out(names, names + n);
  check(api.ReleaseAvailableProviders(names, n));
  return out;
}

std::vector<TargetDef> fallback_targets(const std::vector<std::string>& available) {
  std::vector<TargetDef> out;
  TargetDef cpu;
  cpu.key = "cpu";
  cpu.role = "cpu";
  cpu.name = "CPU (ONNX Runtime)";
  cpu.ep = "CPUExecutionProvider";
  cpu.precisions = kCpuPrecisions;
  out.push_back(cpu);
  // With OpenVINO and CUDA available the list becomes cpu, openvino-npu, openvino-gpu, cuda;
  // sort_by_role then makes it cpu, openvino-gpu, cuda, openvino-npu.
  for (const Known& row : known_eps()) {
    if (std::find(available.begin(), available.end(), row.ep) == available.end()) continue;
    TargetDef t;
    t.key = row.key;
    t.role = row.role;
    t.name = row.name;
    t.ep = row.ep;
    t.provider_options = row.provider_options;
    t.precisions = row.precisions;
    out.push_back(std::move(t));
  }
  return out;
}

void sort_by_role(std::vector<TargetDef>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const TargetDef& a, const TargetDef& b) { return roleRank(a.role) < roleRank(b.role); });
}

std::vector<TargetDef> build_target_list(const std::function<std::vector<TargetDef>()>& devices,
                                         const std::function<std::vector<std::string>()>& providers) {
  std::vector<TargetDef> list;
  try {
    list = devices();
  } catch (const std::exception&) {
    list.clear();  // a failed enumeration falls back to the built-in table
  }
  // Providers are asked only when no device target exists, and a throw from them is not caught.
  // The fallback holds at least the CPU target, so the result is never empty.
  if (list.empty()) list = fallback_targets(providers());
  sort_by_role(list);
  return list;
}

const std::vector<TargetDef>& targets() {
  // Concurrent first callers wait here for the one pass; a throw leaves the flag unset.
  std::call_once(g_once, discover_targets);
  return g_targets;
}

const TargetDef* find_target(const std::string& key) {
  for (const TargetDef& t : targets())
    if (t.key == key) return &t;
  return nullptr;
}

std::string targets_json(const std::vector<TargetDef>& list) {
  ksjson::Writer w('[');
  for (const TargetDef& t : list) {
    w.open('{');
    ksc::write_target_head(w, t.key, t.role, t.name, t.vendor, t.precisions);
    if (!t.device_kind.empty()) ksc::write_device(w, t.device_kind, t.device_model, t.device_id);
    w.key("options");
    w.open('{');
    w.key("ep");
    w.str(t.ep);
    w.key("device_api");
    // Tells whether the target carries a runtime device handle or is known by provider name alone.
    w.boolean(t.ep_device != nullptr);
    w.key("provider_options");
    w.open('{');
    for (const auto& [k, v] : t.provider_options) {
      w.key(k);
      w.str(v);
    }
    w.close('}');
    w.close('}');
    w.close('}');
  }
  w.close(']');
  return w.out;
}

std::string availability_reason(const std::string& message) {
  return ksc::reason_json("onnxruntime unavailable: " + message);
}

}  // namespace ks_ort
