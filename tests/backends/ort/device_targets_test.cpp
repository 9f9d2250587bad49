/*
 * Checks how one device record reported by the runtime becomes a target: its key, display name,
 * kind, ids, precisions and provider options. device() builds a record from a few facts, map()
 * runs it through ks_ort::target_from_device, and the tables compare the fields. Plugin options
 * and the directory of NVIDIA driver files are passed in as arguments, so the cases do not depend
 * on the hardware of the machine they run on.
 */
#include "backends/ort/device_targets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using ks_ort::DeviceRecord;
using ks_ort::OptionList;
using ks_ort::TargetDef;
using Strings = std::vector<std::string>;

// Type 0 is a CPU, 1 a GPU and 2 an NPU, as the expected kinds below show. Both ids left at 0
// count as unknown: the Intel GPU row has a vendor name but no ids and gets an empty device_id.
DeviceRecord device(int type, const std::string& ep, std::map<std::string, std::string> meta = {},
                    uint32_t vendor_id = 0, uint32_t device_id = 0, const std::string& hw_vendor = "",
                    const std::string& ep_vendor = "") {
  DeviceRecord d;
  // A marker address with no object behind it. Tests compare it to see that the handle is carried
  // over; nothing may read through it.
  d.handle = reinterpret_cast<const OrtEpDevice*>(0x1);
  d.hardware_type = type;
  d.ep_name = ep;
  d.metadata = std::move(meta);
  d.vendor_id = vendor_id;
  d.device_id = device_id;
  d.hardware_vendor = hw_vendor;
  d.ep_vendor = ep_vendor;
  return d;
}

// A record that gives no target fails the test here and yields a blank TargetDef, so the
// comparisons that follow stay defined. The default driver directory is meant not to exist, which
// keeps model names of real cards out of the results.
TargetDef map(const DeviceRecord& d, const std::map<std::string, OptionList>& plugin = {},
              const std::string& nvidia = "/nonexistent") {
  auto t = ks_ort::target_from_device(d, plugin, nvidia);
  EXPECT_TRUE(t.has_value());
  return t.value_or(TargetDef{});
}

const Strings kCpu = {"fp32", "a8w8", "w8", "w4", "xint8"};

TEST(DeviceTargets, KeysNamesAndPrecisions) {
  // Keys are the short provider name plus the kind, as in openvino-cpu; the runtime's own CPU is
  // plain cpu. GPU ids are padded to four hex digits, so 0x10de and 0x1 give pci-10de-0001. In the
  // Radeon row the trailing spaces go but the tab before them stays, and " (migraphx)" follows it.
  struct Case {
    const char* what;
    DeviceRecord dev;
    std::string key, name, kind, id;
    Strings precisions;
    OptionList options;
  } cases[] = {
      {"runtime cpu", device(0, "CPUExecutionProvider", {}, 0x1022, 0, "AMD"), "cpu", "CPU (ONNX Runtime)", "cpu",
       "cpu", kCpu, {}},
      {"cpu of another provider", device(0, "OpenVINOExecutionProvider"), "openvino-cpu", "CPU (openvino)", "cpu",
       "cpu", kCpu, {}},
      {"unknown npu provider without vendor", device(2, "AcmeNpuExecutionProviderV2"), "acmenpu-npu", "NPU", "npu",
       "", {"a8w8", "fp16"}, {}},
      {"npu provider with vendor", device(2, "Acme", {}, 0, 0, "", "Acme Corp"), "acme-npu", "Acme Corp NPU", "npu",
       "", {"a8w8", "fp16"}, {}},
      {"cuda gpu from the driver's ids", device(1, "CUDAExecutionProvider", {}, 0x10de, 0x1), "cuda-gpu",
       "GPU (cuda)", "gpu", "pci-10de-0001", {"fp16", "fp32", "tf32"}, {}},
      {"gpu with vendor only", device(1, "DmlExecutionProvider", {}, 0, 0, "Intel"), "dml-gpu", "Intel GPU (dml)",
       "gpu", "", {"fp16", "fp32"}, {}},
      {"gpu model with trailing blanks",
       device(1, "MIGraphXExecutionProvider", {{"Description", "Radeon RX \t  "}}, 0x1002, 0x73bf), "migraphx-gpu",
       "Radeon RX \t (migraphx)", "gpu", "pci-1002-73bf", {"fp16", "fp32"}, {}},
      {"openvino npu", device(2, "OpenVINOExecutionProvider"), "openvino-npu", "Intel NPU", "npu", "",
       {"fp16", "a8w8", "w8", "w4", "fp32"}, {}},
      {"vitis npu", device(2, "VitisAIExecutionProvider"), "vitisai-npu", "AMD XDNA NPU", "npu", "",
       {"xint8", "bfp16", "a8w8"}, {}},
      {"coreml gpu", device(1, "CoreMLExecutionProvider"), "coreml-ep-gpu", "GPU (coreml-ep)", "gpu", "",
       {"fp16", "fp32"},
       {{"MLComputeUnits", "CPUAndGPU"}, {"ModelFormat", "MLProgram"}, {"RequireStaticInputShapes", "1"}}},
      {"coreml npu", device(2, "CoreMLExecutionProvider"), "coreml-ep-npu", "Apple Neural Engine (ORT CoreML EP)",
       "npu", "", {"fp16", "fp32", "a8w8"},
       {{"MLComputeUnits", "CPUAndNeuralEngine"}, {"ModelFormat", "MLProgram"}, {"RequireStaticInputShapes", "1"}}},
  };
  for (const auto& c : cases) {
    TargetDef t = map(c.dev);
    EXPECT_EQ(t.key, c.key) << c.what;
    EXPECT_EQ(t.name, c.name) << c.what;
    EXPECT_EQ(t.device_kind, c.kind) << c.what;
    EXPECT_EQ(t.device_id, c.id) << c.what;
    EXPECT_EQ(t.precisions, c.precisions) << c.what;
    EXPECT_EQ(t.provider_options, c.options) << c.what;
    EXPECT_EQ(t.ep_device, c.dev.handle) << c.what;
    EXPECT_EQ(t.ep, c.dev.ep_name) << c.what;
  }
}

TEST(DeviceTargets, QnnNpuAppendsPluginOptions) {
  std::map<std::string, OptionList> plugin = {{"QNNExecutionProvider", {{"backend_path", "/x/libQnnHtp.so"}}}};
  TargetDef t = map(device(2, "QNNExecutionProvider"), plugin);
  EXPECT_EQ(t.key, "qnn-npu");
  EXPECT_EQ(t.name, "Qualcomm Hexagon NPU");
  // Order matters in this comparison: the built-in tuning comes first and the plugin's options are
  // appended after it.
  OptionList want = {{"htp_performance_mode", "burst"},
                     {"htp_graph_finalization_optimization_mode", "3"},
                     {"backend_path", "/x/libQnnHtp.so"}};
  EXPECT_EQ(t.provider_options, want);
  // Plugin options go to NPU targets only.
  std::map<std::string, OptionList> ov = {{"OpenVINOExecutionProvider", {{"k", "v"}}}};
  EXPECT_TRUE(map(device(1, "OpenVINOExecutionProvider"), ov).provider_options.empty());
  EXPECT_EQ(map(device(2, "OpenVINOExecutionProvider"), ov).provider_options, (OptionList{{"k", "v"}}));
}

TEST(DeviceTargets, SkippedDevices) {
  // These two providers are refused although type 1 is a valid GPU; the next two records are
  // refused for their type, 3 and -1, under a provider that is otherwise accepted.
  EXPECT_FALSE(ks_ort::target_from_device(device(1, "WebGpuExecutionProvider"), {}, "").has_value());
  EXPECT_FALSE(ks_ort::target_from_device(device(1, "NvTensorRTRTXExecutionProvider"), {}, "").has_value());
  EXPECT_FALSE(ks_ort::target_from_device(device(3, "CUDAExecutionProvider"), {}, "").has_value());
  EXPECT_FALSE(ks_ort::target_from_device(device(-1, "CUDAExecutionProvider"), {}, "").has_value());
}

TEST(DeviceTargets, GpuKind) {
  // Discrete set to 0 or 1 decides before memory does, so 0 with 8192 is still igpu. Without it,
  // 2048 and up is dgpu and less is igpu; the number is read from the front, so "  +4096MB" is
  // 4096, while "lots" lands below the limit. With neither usable the kind stays gpu. Vendor
  // 0x15ad, is_virtual equal to "1" or the Microsoft Basic Render Driver description overrides
  // even Discrete.
  struct Case {
    std::map<std::string, std::string> meta;
    uint32_t vendor;
    const char* kind;
  } cases[] = {
      {{{"DxgiVideoMemory", "2047"}}, 0x8086, "igpu"},
      {{{"DxgiVideoMemory", "2048"}}, 0x8086, "dgpu"},
      {{{"DxgiVideoMemory", "  +4096MB"}}, 0x8086, "dgpu"},
      {{{"DxgiVideoMemory", "lots"}}, 0x8086, "igpu"},
      {{{"Discrete", "1"}, {"DxgiVideoMemory", "0"}}, 0x8086, "dgpu"},
      {{{"Discrete", "0"}, {"DxgiVideoMemory", "8192"}}, 0x8086, "igpu"},
      {{{"Discrete", "yes"}}, 0x8086, "gpu"},
      {{}, 0x8086, "gpu"},
      {{{"Discrete", "1"}}, 0x15ad, "gpu"},
      {{{"Discrete", "1"}, {"is_virtual", "1"}}, 0x8086, "gpu"},
      {{{"Discrete", "1"}, {"is_virtual", "true"}}, 0x8086, "dgpu"},
      {{{"Discrete", "1"}, {"Description", "Microsoft Basic Render Driver"}}, 0x8086, "gpu"},
      {{{"Discrete", "1"}, {"Description", "vmware svga"}}, 0x8086, "dgpu"},  // words are case-sensitive
  };
  for (const auto& c : cases) {
    TargetDef t = map(device(1, "DmlExecutionProvider", c.meta, c.vendor, 0x10));
    EXPECT_EQ(t.device_kind, c.kind) << testing::PrintToString(c.meta) << " vendor " << c.vendor;
  }
  // Kind rules are for GPUs only.
  EXPECT_EQ(map(device(2, "QNNExecutionProvider", {{"Discrete", "1"}})).device_kind, "npu");
}

TEST(DeviceTargets, Location) {
  // pci_bus_id wins over DxgiAdapterNumber, which wins over LUID. Numbers are zero-padded, which
  // makes text order match numeric order up to the padded width, and a longer one is kept whole:
  // 123456789 is not cut to eight digits.
  struct Case {
    std::map<std::string, std::string> meta;
    const char* location;
  } cases[] = {
      {{{"DxgiAdapterNumber", "7"}}, "dxgi00000007"},
      {{{"DxgiAdapterNumber", "123456789"}}, "dxgi123456789"},
      {{{"LUID", "123"}}, "luid00000000000000000123"},
      {{{"pci_bus_id", "0000:01:00.0"}, {"DxgiAdapterNumber", "7"}}, "0000:01:00.0"},
      {{{"DxgiAdapterNumber", "3"}, {"LUID", "9"}}, "dxgi00000003"},
      {{}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(map(device(1, "DmlExecutionProvider", c.meta)).location, c.location)
        << testing::PrintToString(c.meta);
}

TEST(DeviceTargets, NvidiaModelFromDriverFiles) {
  // The process id keeps parallel runs from sharing a directory.
  std::string dir = testing::TempDir() + "/nv_" + std::to_string(getpid());
  std::filesystem::create_directories(dir + "/0000:01:00.0");
  std::filesystem::create_directories(dir + "/0000:02:00.0");
  // Blanks and tabs around the value are dropped, and the first Model line wins over the second.
  std::ofstream(dir + "/0000:01:00.0/information") << "Bus Type: PCIe\nModel: \t NVIDIA GeForce RTX 4090 \t\n"
                                                   << "Model: second\n";
  std::ofstream(dir + "/0000:02:00.0/information") << "IRQ: 5\n";
  TargetDef t = map(device(1, "CUDAExecutionProvider", {{"pci_bus_id", "0000:01:00.0"}}, 0x10de, 0x2684), {}, dir);
  EXPECT_EQ(t.device_model, "NVIDIA GeForce RTX 4090");
  EXPECT_EQ(t.name, "NVIDIA GeForce RTX 4090 (cuda)");
  EXPECT_EQ(t.location, "0000:01:00.0");
  // No Model line, another vendor, or a description of its own: no lookup result.
  EXPECT_EQ(map(device(1, "CUDAExecutionProvider", {{"pci_bus_id", "0000:02:00.0"}}, 0x10de, 1), {}, dir)
                .device_model,
            "");
  EXPECT_EQ(map(device(1, "X", {{"pci_bus_id", "0000:01:00.0"}}, 0x1002, 1), {}, dir).device_model, "");
  EXPECT_EQ(map(device(1, "X", {{"pci_bus_id", "0000:01:00.0"}, {"Description", "Own"}}, 0x10de, 1), {}, dir)
                .device_model,
            "Own");
  std::filesystem::remove_all(dir);
}

// CoreML is the exception to dropping ExecutionProvider and lowercasing the rest: it becomes
// coreml-ep. A name without that suffix is only lowercased.
TEST(DeviceTargets, ShortNames) {
  EXPECT_EQ(ks_ort::ep_short("CoreMLExecutionProvider"), "coreml-ep");
  EXPECT_EQ(ks_ort::ep_short("MIGraphXExecutionProvider"), "migraphx");
  EXPECT_EQ(ks_ort::ep_short("TensorrtExecutionProvider"), "tensorrt");
  EXPECT_EQ(ks_ort::ep_short("MyEP"), "myep");
  EXPECT_EQ(ks_ort::ep_tuning("CUDAExecutionProvider", "npu"), nullptr);
  // Pointers are compared, so this holds only if both kinds share one tuning row, not equal
  // copies.
  EXPECT_EQ(ks_ort::ep_tuning("OpenVINOExecutionProvider", "npu"), ks_ort::ep_tuning("OpenVINOExecutionProvider", "gpu"));
}

}  // namespace
