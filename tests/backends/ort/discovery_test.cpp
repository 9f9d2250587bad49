/*
 * Checks how the target list is put together and written out. build_target_list takes two
 * callables, one listing devices and one listing provider names, and uses the second when the
 * first gives nothing or throws; injecting both lets the tests exercise each path without real
 * hardware. The last two tests ask the installed runtime itself, so their expected values depend
 * on it.
 */
#include "backends/common/ks_backend.h"
#include "backends/common/ksjson.h"
#include "backends/ort/discovery.h"
#include "backends/ort/versions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Reduces a list to its keys so that one comparison covers which targets are present and in what
// order.
std::vector<std::string> keys(const std::vector<ks_ort::TargetDef>& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(t.key);
  return out;
}

TEST(Discovery, FallbackOnlyCpu) {
  auto list = ks_ort::build_target_list([] { return std::vector<ks_ort::TargetDef>{}; },
                                        [] { return std::vector<std::string>{"CPUExecutionProvider"}; });
  // A fallback row has no device handle, which shows as device_api false and no device object; the
  // empty vendor is still written.
  EXPECT_EQ(ks_ort::targets_json(list),
            "[{\"key\":\"cpu\",\"role\":\"cpu\",\"name\":\"CPU (ONNX Runtime)\",\"vendor\":\"\","
            "\"precisions\":[\"fp32\",\"a8w8\",\"w8\",\"w4\",\"xint8\"],"
            "\"options\":{\"ep\":\"CPUExecutionProvider\",\"device_api\":false,\"provider_options\":{}}}]");
}

TEST(Discovery, FallbackOrderAndRows) {
  auto list = ks_ort::build_target_list(
      [] { return std::vector<ks_ort::TargetDef>{}; },
      [] {
        return std::vector<std::string>{"CUDAExecutionProvider", "OpenVINOExecutionProvider", "CPUExecutionProvider"};
      });
  // CUDA is listed first by the providers but comes out behind openvino-gpu, and the two OpenVINO
  // rows end up apart: the list is grouped as cpu, gpu, npu.
  EXPECT_EQ(keys(list), (std::vector<std::string>{"cpu", "openvino-gpu", "cuda", "openvino-npu"}));
  EXPECT_EQ(list[1].name, "Intel GPU (OpenVINO)");
  EXPECT_EQ(list[1].provider_options, (ks_ort::OptionList{{"device_type", "GPU"}}));
  EXPECT_EQ(list[2].precisions, (std::vector<std::string>{"fp16", "fp32", "tf32"}));

  // Called directly, the fallback leaves the NPU row coreml-ep-npu between two GPU rows, so
  // grouping by role is not its job. The cpu row appears although CPUExecutionProvider is not
  // passed, CoreML gives two rows, and the lowercase QNN name adds none.
  auto all = ks_ort::fallback_targets({"QNNExecutionProvider", "VitisAIExecutionProvider", "DmlExecutionProvider",
                                       "CoreMLExecutionProvider", "qnnexecutionprovider"});
  EXPECT_EQ(keys(all), (std::vector<std::string>{"cpu", "qnn", "vitisai", "dml", "coreml-ep-npu", "coreml-ep-gpu"}));
  EXPECT_EQ(all[1].provider_options, (ks_ort::OptionList{{"backend_path", "libQnnHtp.so"},
                                                         {"htp_performance_mode", "burst"},
                                                         {"htp_graph_finalization_optimization_mode", "3"}}));
  EXPECT_EQ(all[2].name, "AMD XDNA NPU (Vitis AI)");
  EXPECT_EQ(all[3].provider_options, (ks_ort::OptionList{{"device_id", "0"}}));
  for (const auto& t : all) {
    EXPECT_TRUE(t.vendor.empty());
    EXPECT_TRUE(t.device_kind.empty());
    EXPECT_EQ(t.ep_device, nullptr);
  }
}

TEST(Discovery, ThrowingEnumerationFallsBack) {
  auto list = ks_ort::build_target_list(
      []() -> std::vector<ks_ort::TargetDef> { throw std::runtime_error("enumeration broke"); },
      [] { return std::vector<std::string>{"CPUExecutionProvider"}; });
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ep_device, nullptr);
  // A providers failure while falling back ends the pass.
  EXPECT_THROW(ks_ort::build_target_list([] { return std::vector<ks_ort::TargetDef>{}; },
                                         []() -> std::vector<std::string> { throw std::runtime_error("no"); }),
               std::runtime_error);
}

TEST(Discovery, DeviceListSortedStablyByRole) {
  std::vector<ks_ort::TargetDef> devices(5);
  const char* roles[] = {"npu", "gpu", "cpu", "gpu", "npu"};
  for (int i = 0; i < 5; ++i) {
    devices[i].role = roles[i];
    // The index in the key shows the original place: gpu1 must stay before gpu3 and npu0 before
    // npu4, which a sort that is not stable could break.
    devices[i].key = std::string(roles[i]) + std::to_string(i);
  }
  auto list = ks_ort::build_target_list([&] { return devices; }, [] { return std::vector<std::string>{}; });
  EXPECT_EQ(keys(list), (std::vector<std::string>{"cpu2", "gpu1", "gpu3", "npu0", "npu4"}));
}

TEST(Discovery, TargetJsonEscapesAndDevice) {
  ks_ort::TargetDef t;
  t.key = "k";
  t.role = "gpu";
  t.name = "A \"quoted\" \\ name";
  t.ep = "E";
  t.precisions = {"fp16"};
  // Options are a list of pairs, not a map, so a repeated name is written twice, in order.
  t.provider_options = {{"a", "1"}, {"a", "2"}};
  t.ep_device = reinterpret_cast<const OrtEpDevice*>(0x1);
  t.device_kind = "dgpu";
  t.device_model = "M";
  t.device_id = "pci-10de-2684#2";
  // Location stays internal: if it were written, the exact comparison below would fail.
  t.location = "never written";
  EXPECT_EQ(ks_ort::targets_json({t}),
            "[{\"key\":\"k\",\"role\":\"gpu\",\"name\":\"A \\\"quoted\\\" \\\\ name\",\"vendor\":\"\","
            "\"precisions\":[\"fp16\"],\"device\":{\"kind\":\"dgpu\",\"model\":\"M\",\"id\":\"pci-10de-2684#2\"},"
            "\"options\":{\"ep\":\"E\",\"device_api\":true,\"provider_options\":{\"a\":\"1\",\"a\":\"2\"}}}]");
  EXPECT_EQ(ks_ort::targets_json({}), "[]");
  EXPECT_EQ(ks_ort::availability_reason("bad \"x\" \\ y"),
            "{\"reason\":\"onnxruntime unavailable: bad \\\"x\\\" \\\\ y\"}");
}

// The runtime on this machine offers only its CPU provider.
TEST(Discovery, RealRuntimeGivesTheCpuTarget) {
  const auto& list = ks_ort::targets();
  ASSERT_EQ(list.size(), 1u);
  // Same address on both calls: the list is kept, not rebuilt, so find_target can hand out
  // pointers into it.
  EXPECT_EQ(&list, &ks_ort::targets());
  EXPECT_EQ(list[0].key, "cpu");
  EXPECT_EQ(list[0].role, "cpu");
  EXPECT_EQ(list[0].name, "CPU (ONNX Runtime)");
  EXPECT_EQ(list[0].precisions, (std::vector<std::string>{"fp32", "a8w8", "w8", "w4", "xint8"}));
  EXPECT_EQ(list[0].device_kind, "cpu");
  EXPECT_EQ(list[0].device_id, "cpu");
  EXPECT_NE(list[0].ep_device, nullptr);
  EXPECT_EQ(ks_ort::find_target("cpu"), &list[0]);
  EXPECT_EQ(ks_ort::find_target("CPU"), nullptr);

  // Each call gives its own text to free, with equal content.
  char* a = ks_backend_targets();
  char* b = ks_backend_targets();
  EXPECT_STREQ(a, b);
  bool ok = false;
  ksjson::Value v = ksjson::parse(a, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(v.items.size(), 1u);
  EXPECT_EQ(v.items[0].str("key", ""), "cpu");
  ks_free(a);
  ks_free(b);
  char* reason = nullptr;
  EXPECT_EQ(ks_backend_available(&reason), 1);
  EXPECT_EQ(reason, nullptr);
}

TEST(Versions, ReportOfThisRuntime) {
  bool ok = false;
  ksjson::Value v = ksjson::parse(ks_ort::versions_json().c_str(), &ok);
  ASSERT_TRUE(ok);
  // The first two members are indexed directly below, so their order is part of the check as well
  // as their names.
  ASSERT_GE(v.members.size(), 3u);
  EXPECT_EQ(v.members[0].first, "onnxruntime");
  EXPECT_EQ(v.str("onnxruntime", ""), "1.31.1");
  EXPECT_EQ(v.members[1].first, "providers");
  bool has_cpu = false;
  for (const auto& p : v.get("providers")->items) has_cpu |= p.text == "CPUExecutionProvider";
  EXPECT_TRUE(has_cpu);
  ASSERT_NE(v.get("ep_devices"), nullptr);
  ASSERT_EQ(v.get("ep_devices")->items.size(), 1u);
  // rfind with position 0 tests for a prefix; what follows the second colon is left open.
  EXPECT_EQ(v.get("ep_devices")->items[0].text.rfind("CPUExecutionProvider:CPU:", 0), 0u);
  // No plugin was found or refused in this process.
  EXPECT_EQ(v.get("plugin_eps"), nullptr);
}

}  // namespace
