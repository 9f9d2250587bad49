// One measurable device path: an execution provider on one device, with what its sessions need.
#pragma once

#include <onnxruntime_c_api.h>

#include <string>
#include <utility>
#include <vector>

namespace ks_ort {

using OptionList = std::vector<std::pair<std::string, std::string>>;

struct TargetDef {
  std::string key;
  std::string role;  // "cpu", "gpu" or "npu"
  std::string name;
  std::string vendor;
  std::string ep;
  std::vector<std::string> precisions;
  OptionList provider_options;
  const OrtEpDevice* ep_device = nullptr;  // owned by the runtime environment
  std::string device_kind;                 // "cpu", "gpu", "igpu", "dgpu", "npu" or empty
  std::string device_model;
  std::string device_id;  // "cpu", "pci-vvvv-dddd" or empty
  std::string location;   // PCI bus id, "dxgi…", "luid…" or empty
};

// Precisions of every CPU target, in order.
extern const std::vector<std::string> kCpuPrecisions;

}  // namespace ks_ort
