/*
 * Checks how a target, a variant and the caller's options turn into a session plan: optimization
 * level, profiling, threads, configuration entries and the way the provider is appended. Most
 * cases compare the plain plan, so they need neither the hardware nor the provider. The CoreML
 * case also touches the disk, because planning creates the cache folder, and the last case builds
 * real runtime options for the CPU.
 */
#include "backends/ort/discovery.h"
#include "backends/ort/session_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using Append = ks_ort::SessionOptionsPlan::Append;
using ks_ort::OptionList;

// Builds a target with just the fields that planning is tested on; the key is the same for all of
// them.
ks_ort::TargetDef target(const std::string& ep, const std::string& role, OptionList po = {}, bool device = false) {
  ks_ort::TargetDef t;
  t.key = "k";
  t.ep = ep;
  t.role = role;
  t.provider_options = std::move(po);
  // A made-up address that is good only for a null check. Planning may pass it on but must never
  // read through it, so such a target must not be used to build real session options.
  t.ep_device = device ? reinterpret_cast<const OrtEpDevice*>(0x1) : nullptr;
  return t;
}

ksjson::Value json(const std::string& text) {
  bool ok = false;
  ksjson::Value v = ksjson::parse(text.c_str(), &ok);
  // Non-fatal, so a typing error in a table row is reported with its text and the remaining rows
  // still run.
  EXPECT_TRUE(ok) << text;
  return v;
}

TEST(SessionOptions, DecisionTable) {
  // An option the target brings along itself, used to show how it is combined with the
  // half-precision option that planning adds for QNN on the NPU. That one is added when act is
  // absent or fp32, but not for int8 and not for the GPU role.
  const OptionList qnn_own = {{"htp_performance_mode", "burst"}};
  // The members up to preoptimized are the input, the rest is the expected plan. A preoptimized
  // model turns graph optimization off; otherwise the CPU provider gets the extended level and the
  // others get all. The CPU provider is never appended, even with a device. Any other provider
  // goes by device under its full name if it has one, or else by short name.
  struct Case {
    const char* what;
    ks_ort::TargetDef target;
    std::string variant, options;
    bool preoptimized;
    GraphOptimizationLevel level;
    std::string profile;
    int threads;
    OptionList entries;
    Append append;
    std::string provider;
    OptionList po;
  } cases[] = {
      {"cpu", target("CPUExecutionProvider", "cpu", {}, true), "{}", "{}", false, ORT_ENABLE_EXTENDED, "", 0, {},
       Append::kNone, "", {}},
      {"cpu preoptimized, profiled", target("CPUExecutionProvider", "cpu"), "{}", "{\"profile_prefix\":\"/t/p\"}",
       true, ORT_DISABLE_ALL, "/t/p", 0, {}, Append::kNone, "", {}},
      {"profile prefix not a string", target("CPUExecutionProvider", "cpu"), "{}", "{\"profile_prefix\":3}", false,
       ORT_ENABLE_EXTENDED, "", 0, {}, Append::kNone, "", {}},
      {"xnnpack", target("XnnpackExecutionProvider", "cpu"), "{}", "{}", false, ORT_ENABLE_ALL, "", 1,
       {{"session.intra_op.allow_spinning", "0"}}, Append::kShortName, "XNNPACK", {}},
      {"qnn npu without act", target("QNNExecutionProvider", "npu", qnn_own), "{}", "{}", false, ORT_ENABLE_ALL, "",
       0, {}, Append::kShortName, "QNN", {{"enable_htp_fp16_precision", "1"}, {"htp_performance_mode", "burst"}}},
      {"qnn npu act fp32 by device", target("QNNExecutionProvider", "npu", qnn_own, true), "{\"act\":\"fp32\"}", "{}",
       true, ORT_DISABLE_ALL, "", 0, {}, Append::kDevice, "QNNExecutionProvider",
       {{"htp_performance_mode", "burst"}, {"enable_htp_fp16_precision", "1"}}},
      {"qnn npu act int8", target("QNNExecutionProvider", "npu", qnn_own), "{\"act\":\"int8\"}", "{}", false,
       ORT_ENABLE_ALL, "", 0, {}, Append::kShortName, "QNN", qnn_own},
      {"qnn gpu never fp16 option", target("QNNExecutionProvider", "gpu"), "{}", "{}", false, ORT_ENABLE_ALL, "", 0,
       {}, Append::kShortName, "QNN", {}},
      {"own key first wins by name", target("QNNExecutionProvider", "npu", {{"enable_htp_fp16_precision", "0"}}),
       "{}", "{}", false, ORT_ENABLE_ALL, "", 0, {}, Append::kShortName, "QNN", {{"enable_htp_fp16_precision", "0"}}},
      {"own key kept twice by device",
       target("QNNExecutionProvider", "npu", {{"enable_htp_fp16_precision", "0"}}, true), "{}", "{}", false,
       ORT_ENABLE_ALL, "", 0, {}, Append::kDevice, "QNNExecutionProvider",
       {{"enable_htp_fp16_precision", "0"}, {"enable_htp_fp16_precision", "1"}}},
      {"cuda tf32", target("CUDAExecutionProvider", "gpu", {}, true), "{\"precision\":\"tf32\"}", "{}", false,
       ORT_ENABLE_ALL, "", 0, {{"ep.cuda.use_tf32", "1"}, {"ep.cudaexecutionprovider.use_tf32", "1"}},
       Append::kDevice, "CUDAExecutionProvider", {}},
      {"cuda fp32", target("CUDAExecutionProvider", "gpu", {}, true), "{\"precision\":\"fp32\"}", "{}", false,
       ORT_ENABLE_ALL, "", 0, {{"ep.cuda.use_tf32", "0"}, {"ep.cudaexecutionprovider.use_tf32", "0"}},
       Append::kDevice, "CUDAExecutionProvider", {}},
      {"cuda fp16", target("CUDAExecutionProvider", "gpu", {}, true), "{\"precision\":\"fp16\"}", "{}", false,
       ORT_ENABLE_ALL, "", 0, {}, Append::kDevice, "CUDAExecutionProvider", {}},
      {"openvino by name, sorted keys", target("OpenVINOExecutionProvider", "npu", {{"z", "1"}, {"a", "2"}}), "{}",
       "{}", false, ORT_ENABLE_ALL, "", 0, {}, Append::kShortName, "OpenVINO", {{"a", "2"}, {"z", "1"}}},
      {"vitis", target("VitisAIExecutionProvider", "npu"), "{}", "{}", false, ORT_ENABLE_ALL, "", 0, {},
       Append::kShortName, "VitisAI", {}},
      {"dml by device", target("DmlExecutionProvider", "gpu", {{"device_id", "0"}}, true), "{}", "{}", false,
       ORT_ENABLE_ALL, "", 0, {}, Append::kDevice, "DmlExecutionProvider", {{"device_id", "0"}}},
  };
  // The provider options differ by route. By short name they come out sorted with each key once,
  // and the target's own value wins: "0" stays for enable_htp_fp16_precision. By device the
  // target's own list comes first and the added option follows, so the same key appears twice,
  // with "0" and then "1".
  for (const auto& c : cases) {
    auto plan = ks_ort::plan_session_options(c.target, json(c.variant), json(c.options), c.preoptimized);
    EXPECT_EQ(plan.level, c.level) << c.what;
    // The same in every row, hence not a column of the table.
    EXPECT_EQ(plan.log_severity, 3) << c.what;
    EXPECT_EQ(plan.profile_prefix, c.profile) << c.what;
    EXPECT_EQ(plan.intra_op_threads, c.threads) << c.what;
    // For CUDA the precision decides: tf32 writes "1" and fp32 writes "0", each under two
    // spellings of the key, and fp16 writes no entry at all.
    EXPECT_EQ(plan.config_entries, c.entries) << c.what;
    EXPECT_EQ(plan.append, c.append) << c.what;
    EXPECT_EQ(plan.provider, c.provider) << c.what;
    EXPECT_EQ(plan.provider_options, c.po) << c.what;
  }
}

TEST(SessionOptions, NeedsTheDeviceApi) {
  // Neither target has a device. Other providers would fall back to the short name, but these two
  // have to be refused with an error that names the provider.
  for (const char* ep : {"CUDAExecutionProvider", "DmlExecutionProvider"}) {
    try {
      ks_ort::plan_session_options(target(ep, "gpu"), json("{}"), json("{}"), false);
      // Reached only if planning did not throw.
      ADD_FAILURE() << ep;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), std::string("execution provider ") + ep + " needs the device API");
    }
  }
}

TEST(SessionOptions, CoreMlCacheFolder) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(testing::TempDir()) / ("ks_coreml_" + std::to_string(getpid()));
  // Starts without the folder, so the directory check further down proves that planning created
  // it, parents included.
  fs::remove_all(dir);
  auto t = target("CoreMLExecutionProvider", "npu", {{"MLComputeUnits", "CPUAndNeuralEngine"}});
  auto plan = ks_ort::plan_session_options(t, json("{}"), json("{\"data_dir\":\"" + dir.string() + "\"}"), false);
  EXPECT_EQ(plan.provider, "CoreML");
  // CoreML has no device here and goes by short name, so the keys are sorted; "MLComputeUnits"
  // comes first because a capital L sorts before a small o.
  EXPECT_EQ(plan.provider_options, (OptionList{{"MLComputeUnits", "CPUAndNeuralEngine"},
                                               {"ModelCacheDirectory", (dir / "ep_cache/coreml-ep").string()}}));
  EXPECT_TRUE(fs::is_directory(dir / "ep_cache/coreml-ep"));
  // A data folder below a file cannot hold the cache: the option is left out.
  std::ofstream(dir / "file") << "x";
  // The data folder is now a regular file, so no folder can be created below it. Planning must not
  // throw over this: the session merely goes without a cache and keeps its other options.
  plan = ks_ort::plan_session_options(t, json("{}"), json("{\"data_dir\":\"" + (dir / "file").string() + "\"}"), false);
  EXPECT_EQ(plan.provider_options, (OptionList{{"MLComputeUnits", "CPUAndNeuralEngine"}}));
  fs::remove_all(dir);
}

TEST(SessionOptions, RealCpuOptionsBuild) {
  // Takes the target from discovery instead of the helper above, because here the options are
  // really built and a made-up target would not do.
  const ks_ort::TargetDef* cpu = ks_ort::find_target("cpu");
  ASSERT_NE(cpu, nullptr);
  auto so = ks_ort::session_options(*cpu, json("{}"), json("{}"), false);
  EXPECT_TRUE(so);
}

}  // namespace
