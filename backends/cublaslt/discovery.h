// GPU target discovery: every identifiable CUDA device becomes one target, once per process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ks_lt {

struct TargetDef {
  std::string key = "gpu";
  std::string name;
  std::string kind = "dgpu";
  std::string model;
  std::string id;
  std::string bus_id;  // lower case, whole (domain included), so two devices never read as one
  std::string uuid;    // 32 lower-case hex digits, empty when the driver gives none
  int32_t ordinal = 0;
  int32_t cc_major = 0;
  int32_t cc_minor = 0;
  int32_t pci_device = 0;
  std::vector<std::string> precisions;
};

// The process-wide list; the first call discovers. A failure of the first call propagates to it and
// leaves the list empty for good.
const std::vector<TargetDef>& targets();

// Precision labels offered at a compute capability.
std::vector<std::string> precisions_for(int32_t cc_major, int32_t cc_minor);

// Orders by bus id, numbers identical models and makes every key unique.
void name_targets(std::vector<TargetDef>& list);

// The folder name that sysfs and procfs give a bus id: the domain with at least four hex digits.
std::string system_bus_name(const std::string& bus_id);

// PCI device id from "<root>/sys/bus/pci/devices/<bus>/device"; 0 when unreadable or zero.
int32_t read_pci_device(const std::string& root, const std::string& bus);

// Model from the "Model:" line of "<root>/proc/driver/nvidia/gpus/<bus>/information"; empty when none.
std::string read_proc_model(const std::string& root, const std::string& bus);

// The target list as JSON text.
std::string targets_json(const std::vector<TargetDef>& list);

}  // namespace ks_lt
