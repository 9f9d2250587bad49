// Targets from the runtime's execution-provider devices: keys, roles, names, precisions, device descriptions.
#pragma once

#include "backends/ort/target_def.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ks_ort {

struct Tuning {
  OptionList provider_options;
  std::vector<std::string> precisions;
};

// Tuning of a known provider on a role, or null.
const Tuning* ep_tuning(const std::string& ep, const std::string& role);

// Stem of keys and of the parenthesised part of names ("cuda", "openvino", ...).
std::string ep_short(const std::string& ep);

// What the runtime tells about one EP device, read once so the mapping below is a pure function.
struct DeviceRecord {
  const OrtEpDevice* handle = nullptr;
  int hardware_type = 0;  // OrtHardwareDeviceType: 0 CPU, 1 GPU, 2 NPU
  std::string ep_name;
  std::string ep_vendor;
  std::string hardware_vendor;
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  std::map<std::string, std::string> metadata;  // only the keys the mapping reads
};

// Fills device_kind, device_model, device_id and location from the record and target.role.
// nvidia_gpus is the folder of the NVIDIA driver's per-GPU information files.
void describe_device(const DeviceRecord& dev, TargetDef& target,
                     const std::string& nvidia_gpus = "/proc/driver/nvidia/gpus");

// The target of one device, or nothing when the device never becomes a target.
std::optional<TargetDef> target_from_device(const DeviceRecord& dev,
                                            const std::map<std::string, OptionList>& plugin_options,
                                            const std::string& nvidia_gpus = "/proc/driver/nvidia/gpus");

// One target per usable EP device of the environment, card-numbered; throws on a runtime failure.
std::vector<TargetDef> targets_from_devices();

}  // namespace ks_ort
