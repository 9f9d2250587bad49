/*
 * Turns the devices ONNX Runtime reports into the list of targets. targets_from_devices copies
 * each device into a DeviceRecord, target_from_device drops the unsuitable ones and sets key,
 * options and precisions, and describe_device derives the kind, model, id and location from the
 * metadata. Once the list is complete, number_cards tells identical cards apart, which is why ids
 * and locations must be filled in first. Text that the runtime does not supply is carried as an
 * empty string.
 */
#include "backends/ort/device_targets.h"

#include "backends/common/ascii.h"
#include "backends/ort/card_numbering.h"
#include "backends/ort/env.h"
#include "backends/ort/ort_api.h"
#include "backends/ort/plugin_eps.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace ks_ort {
namespace {

// The only metadata copied from the runtime. A key that meta() looks up but that is not listed
// here would read as empty for every real device.
const std::string kMetadataKeys[] = {"Description", "is_virtual", "Discrete", "DxgiVideoMemory",
                                     "pci_bus_id", "DxgiAdapterNumber", "LUID"};

std::string meta(const DeviceRecord& dev, const std::string& key) {
  auto it = dev.metadata.find(key);
  return it == dev.metadata.end() ? std::string() : it->second;
}

// Pads numbers so that comparing them as text gives numeric order, which number_cards relies on: 2
// and 10 become 00000002 and 00000010. Longer values are kept whole.
std::string padLeft(const std::string& v, size_t width) {
  return v.size() >= width ? v : std::string(width - v.size(), '0') + v;
}

// Any one sign is enough: the metadata flag, a listed vendor id or a listed word in the
// description. Such a GPU keeps the plain kind "gpu" in describe_device.
bool isVirtual(const DeviceRecord& dev, const std::string& description) {
  if (meta(dev, "is_virtual") == "1") return true;
  for (uint32_t id : {0x1414u, 0x1ab8u, 0x15adu, 0x80eeu, 0x1af4u})
    if (dev.vendor_id == id) return true;
  for (const char* word : {"Parallels", "VMware", "VirtualBox", "Microsoft Basic", "Red Hat VirtIO"})
    if (description.find(word) != std::string::npos) return true;
  return false;
}

// Reads the value of the first "Model:" line and trims blanks and tabs on both sides. A file that
// cannot be opened, or has no such line, gives an empty string.
std::string nvidiaModel(const std::string& folder, const std::string& bus_id) {
  std::ifstream in(folder + "/" + bus_id + "/information");
  std::string line;
  while (in && std::getline(in, line)) {
    if (line.rfind("Model:", 0) != 0) continue;
    std::string rest = line.substr(6);
    size_t b = rest.find_first_not_of(" \t");
    rest = b == std::string::npos ? rest : rest.substr(b);
    size_t e = rest.find_last_not_of(" \t");
    return e == std::string::npos ? std::string() : rest.substr(0, e + 1);
  }
  return "";
}

// Depends on role, ep, vendor and device_model, so the caller must have set all four. A GPU falls
// back from its model to its vendor and then to a bare "GPU", with the short provider name in
// brackets.
std::string displayName(const TargetDef& t, const std::string& short_name) {
  if (t.role == "npu") {
    if (t.ep == "QNNExecutionProvider") return "Qualcomm Hexagon NPU";
    if (t.ep == "OpenVINOExecutionProvider") return "Intel NPU";
    if (t.ep == "VitisAIExecutionProvider") return "AMD XDNA NPU";
    if (t.ep == "CoreMLExecutionProvider") return "Apple Neural Engine (ORT CoreML EP)";
    return t.vendor.empty() ? "NPU" : t.vendor + " NPU";
  }
  if (t.role == "gpu") {
    if (!t.device_model.empty()) return t.device_model + " (" + short_name + ")";
    if (!t.vendor.empty()) return t.vendor + " GPU (" + short_name + ")";
    return "GPU (" + short_name + ")";
  }
  if (t.ep == "CPUExecutionProvider") return "CPU (ONNX Runtime)";
  return "CPU (" + short_name + ")";
}

std::string text(const char* s) { return s ? s : ""; }

}  // namespace

// The answer points at static data and stays valid for the rest of the process. Null means that no
// entry fits this pair, and target_from_device then picks default precisions by role.
const Tuning* ep_tuning(const std::string& ep, const std::string& role) {
  static const Tuning qnn_npu{{{"htp_performance_mode", "burst"}, {"htp_graph_finalization_optimization_mode", "3"}},
                              {"a8w8", "a16w8", "w8", "w4", "fp16", "fp32"}};
  static const Tuning ov{{}, {"fp16", "a8w8", "w8", "w4", "fp32"}};
  static const Tuning vitis{{}, {"xint8", "bfp16", "a8w8"}};
  static const Tuning coreml_npu{
      {{"MLComputeUnits", "CPUAndNeuralEngine"}, {"ModelFormat", "MLProgram"}, {"RequireStaticInputShapes", "1"}},
      {"fp16", "fp32", "a8w8"}};
  static const Tuning coreml_gpu{
      {{"MLComputeUnits", "CPUAndGPU"}, {"ModelFormat", "MLProgram"}, {"RequireStaticInputShapes", "1"}},
      {"fp16", "fp32"}};
  static const Tuning cuda_gpu{{}, {"fp16", "fp32", "tf32"}};
  if (ep == "QNNExecutionProvider" && role == "npu") return &qnn_npu;
  if (ep == "OpenVINOExecutionProvider" && (role == "npu" || role == "gpu")) return &ov;
  if (ep == "VitisAIExecutionProvider" && role == "npu") return &vitis;
  if (ep == "CoreMLExecutionProvider" && role == "npu") return &coreml_npu;
  if (ep == "CoreMLExecutionProvider" && role == "gpu") return &coreml_gpu;
  if (ep == "CUDAExecutionProvider" && role == "gpu") return &cuda_gpu;
  return nullptr;
}

// An unlisted provider loses its suffix and is lowercased, so FooExecutionProvider gives foo. A
// name without the suffix is lowercased whole, because substr accepts npos as a length.
std::string ep_short(const std::string& ep) {
  static const std::map<std::string, std::string> kShort = {
      {"QNNExecutionProvider", "qnn"},        {"OpenVINOExecutionProvider", "openvino"},
      {"VitisAIExecutionProvider", "vitisai"}, {"DmlExecutionProvider", "dml"},
      {"CoreMLExecutionProvider", "coreml-ep"}, {"CPUExecutionProvider", "cpu"},
      {"CUDAExecutionProvider", "cuda"},       {"MIGraphXExecutionProvider", "migraphx"}};
  auto it = kShort.find(ep);
  if (it != kShort.end()) return it->second;
  std::string stem = ep.substr(0, ep.find("ExecutionProvider"));
  return ksc::ascii::lower(stem);
}

// Fills in the kind, model, id and location of t from one device record. t.role must already be
// set, since the kind starts from it and the id depends on it.
void describe_device(const DeviceRecord& dev, TargetDef& t, const std::string& nvidia_gpus) {
  std::string description = meta(dev, "Description");
  size_t e = description.find_last_not_of(' ');
  description = e == std::string::npos ? std::string() : description.substr(0, e + 1);

  std::string kind = t.role;
  if (t.role == "gpu" && !isVirtual(dev, description)) {
    const std::string discrete = meta(dev, "Discrete");
    const std::string vram = meta(dev, "DxgiVideoMemory");
    // An explicit Discrete flag decides before the memory size is looked at. Without one, a size
    // of 2048 or more counts as discrete and 2047 as integrated; with neither value the kind stays
    // "gpu".
    if (discrete == "1")
      kind = "dgpu";
    else if (discrete == "0")
      kind = "igpu";
    else if (!vram.empty())
      kind = std::strtoll(vram.c_str(), nullptr, 10) > 2047 ? "dgpu" : "igpu";
  }

  const std::string bus = meta(dev, "pci_bus_id");
  // The driver's own model text is read only when the runtime gave no description, and it needs
  // the bus id to find the folder.
  if (description.empty() && dev.vendor_id == 0x10de && !bus.empty()) description = nvidiaModel(nvidia_gpus, bus);

  std::string location;
  // The first source present wins: bus id, then adapter number, then LUID. Adapter 3 becomes
  // dxgi00000003. With none of them the location stays empty, and number_cards makes one up if the
  // device has an id.
  if (!bus.empty())
    location = bus;
  else if (std::string n = meta(dev, "DxgiAdapterNumber"); !n.empty())
    location = "dxgi" + padLeft(n, 8);
  else if (std::string l = meta(dev, "LUID"); !l.empty())
    location = "luid" + padLeft(l, 20);

  std::string id;
  if (t.role == "cpu") {
    id = "cpu";
  } else if (dev.vendor_id != 0 || dev.device_id != 0) {
    char buf[32];
    // number_cards parses this form again, so both must change together. Vendor 10de and device
    // 2684 in hex give pci-10de-2684. When both ids are zero the id stays empty and the card is
    // not numbered.
    std::snprintf(buf, sizeof buf, "pci-%04x-%04x", dev.vendor_id, dev.device_id);
    id = buf;
  }

  t.device_kind = kind;
  t.device_model = description;
  t.device_id = id;
  t.location = location;
}

// Answers nothing for an unknown hardware type, which includes the -1 used for a device without
// hardware, and for the two providers excluded by name.
std::optional<TargetDef> target_from_device(const DeviceRecord& dev,
                                            const std::map<std::string, OptionList>& plugin_options,
                                            const std::string& nvidia_gpus) {
  std::string role;
  switch (dev.hardware_type) {
    case 0: role = "cpu"; break;
    case 1: role = "gpu"; break;
    case 2: role = "npu"; break;
    default: return std::nullopt;
  }
  if (dev.ep_name == "WebGpuExecutionProvider" || dev.ep_name == "NvTensorRTRTXExecutionProvider")
    return std::nullopt;

  const std::string short_name = ep_short(dev.ep_name);
  TargetDef t;
  // Only the runtime's own CPU provider has a key without a role, "cpu". Another provider on the
  // CPU gets one such as openvino-cpu, so the two do not clash.
  t.key = role == "cpu" && dev.ep_name == "CPUExecutionProvider" ? short_name : short_name + "-" + role;
  t.role = role;
  t.ep = dev.ep_name;
  t.ep_device = dev.handle;
  if (const Tuning* tuning = ep_tuning(dev.ep_name, role)) {
    t.provider_options = tuning->provider_options;
    t.precisions = tuning->precisions;
  } else if (role == "npu") {
    t.precisions = {"a8w8", "fp16"};
  } else {
    t.precisions = {"fp16", "fp32"};
  }
  if (role == "npu") {
    auto it = plugin_options.find(dev.ep_name);
    // Plugin options are added after the tuned ones and replace none of them, so a name present in
    // both appears twice.
    if (it != plugin_options.end())
      t.provider_options.insert(t.provider_options.end(), it->second.begin(), it->second.end());
  }
  // Overrides whatever the branches above chose, so all CPU targets share one precision list.
  if (role == "cpu") t.precisions = kCpuPrecisions;
  t.vendor = !dev.hardware_vendor.empty() ? dev.hardware_vendor : dev.ep_vendor;
  // Must come before displayName, which reads the device model set here.
  describe_device(dev, t, nvidia_gpus);
  t.name = displayName(t, short_name);
  return t;
}

std::vector<TargetDef> targets_from_devices() {
  const OrtApi& api = ort();
  std::vector<TargetDef> out;
  const OrtEpDevice* const* devices = nullptr;
  size_t count = 0;
  // A failed query frees its status and gives an empty list, so the error text does not reach the
  // caller.
  if (OrtStatus* st = api.GetEpDevices(env(), &devices, &count)) {
    api.ReleaseStatus(st);
    return out;
  }
  const auto& plugin_options = plugin_provider_options();
  for (size_t i = 0; i < count; ++i) {
    const OrtEpDevice* d = devices[i];
    const OrtHardwareDevice* hw = api.EpDevice_Device(d);
    DeviceRecord rec;
    rec.handle = d;
    // Hardware may be null; -1 then makes target_from_device drop the device.
    rec.hardware_type = hw ? static_cast<int>(api.HardwareDevice_Type(hw)) : -1;
    const char* name = api.EpDevice_EpName(d);
    // Unlike the failed query above, this throws and gives up the whole list, not just the one
    // device.
    if (!name) throw OrtError("the runtime gave an EP device without a provider name");
    rec.ep_name = name;
    rec.ep_vendor = text(api.EpDevice_EpVendor(d));
    if (hw) {
      rec.hardware_vendor = text(api.HardwareDevice_Vendor(hw));
      rec.vendor_id = api.HardwareDevice_VendorId(hw);
      rec.device_id = api.HardwareDevice_DeviceId(hw);
      if (const OrtKeyValuePairs* kv = api.HardwareDevice_Metadata(hw)) {
        for (const std::string& key : kMetadataKeys)
          if (const char* v = api.GetKeyValue(kv, key.c_str())) rec.metadata[key] = v;
      }
    }
    if (auto t = target_from_device(rec, plugin_options)) out.push_back(std::move(*t));
  }
  // Runs on the finished list, because a card's number depends on all the others with the same
  // device id.
  number_cards(out);
  return out;
}

}  // namespace ks_ort
