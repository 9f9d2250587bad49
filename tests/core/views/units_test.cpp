/*
 * Checks how the targets of a record are gathered into hardware units, how these are named and
 * ordered, and how scores are summed up per unit. Targets that share a device id fall into one
 * unit, while a target without a device is placed by its role. Small JSON builders make the inputs
 * for the grouping cases. The score case parses a larger record and follows it from units through
 * runtime paths to the headline.
 */
#include "core/views/units.h"

#include <gtest/gtest.h>

using ks::Json;

namespace {

// The role is taken as Json and not as a string, so that a case can pass a wrong type such as 5. A
// null device leaves the key out, as in a record without device data.
Json target(const char* id, Json role, Json device = nullptr) {
  Json t = Json::object({{"id", id}, {"role", role}});
  if (!device.isNull()) t.set("device", device);
  return t;
}

Json device(const char* kind, const char* model, const char* id) {
  return Json::object({{"kind", kind}, {"model", model}, {"id", id}});
}

// Joins id and label in result order, so one vector comparison checks grouping, naming and order
// together.
std::vector<std::string> labels(const std::vector<ks::Unit>& units) {
  std::vector<std::string> out;
  for (const ks::Unit& u : units) out.push_back(u.id + "=" + u.label());
  return out;
}

}  // namespace

TEST(Units, LabelsAndGrouping) {
  struct Case {
    const char* what;
    ks::JsonArray targets;
    // Passed on to unitsOf: true folds identical cards whose ids agree before the "#" into one
    // unit, whose label then shows their count.
    bool group;
    std::vector<std::string> expected;
  };
  // The two cards differ only in the number after "#". The cases that use them list card 2 first,
  // so their expected order has to come from the card number.
  const Json rtx1 = device("dgpu", "NVIDIA GeForce RTX 4090", "pci:01#1");
  const Json rtx2 = device("dgpu", "NVIDIA GeForce RTX 4090", "pci:01#2");
  // A number is added to a label only where a kind has several units. The role "tpu" forms no unit
  // even though its device kind is "npu". In the last case the second target supplies the missing
  // model and also turns the kind from gpu into dgpu.
  const Case cases[] = {
      {"no devices: one unit per role",
       {target("o:npu", "npu"), target("o:cpu", "cpu"), target("o:gpu", "gpu")}, false,
       {"cpu=CPU", "gpu=GPU", "npu=NPU"}},
      {"two backends on one device",
       {target("o:cuda-gpu", "gpu", device("dgpu", "NVIDIA GeForce RTX 4090", "pci:01")),
        target("cublaslt:gpu-0", "gpu", device("dgpu", "", "pci:01"))},
       false, {"pci:01=dGPU · RTX 4090"}},
      {"two devices of one kind are numbered",
       {target("o:a", "gpu", device("gpu", "Intel(R) Arc(TM) Graphics", "pci:02")),
        target("o:b", "gpu", device("gpu", "AMD Radeon 780M", "pci:03"))},
       false, {"pci:02=GPU 1 · Arc", "pci:03=GPU 2 · Radeon 780M"}},
      {"cards numbered by card number, not order", {target("o:2", "gpu", rtx2), target("o:1", "gpu", rtx1)}, false,
       {"pci:01#1=dGPU 1 · RTX 4090", "pci:01#2=dGPU 2 · RTX 4090"}},
      {"identical cards grouped", {target("o:2", "gpu", rtx2), target("o:1", "gpu", rtx1)}, true,
       {"pci:01=dGPU ×2 · RTX 4090"}},
      {"other roles form no unit",
       {target("o:x", "tpu", device("npu", "X", "x")), target("o:y", 5), target("o:c", "cpu")}, false, {"cpu=CPU"}},
      {"kind order, then first met",
       {target("o:n", "npu", device("npu", "", "acc0")), target("o:d", "gpu", device("dgpu", "", "d")),
        target("o:i", "gpu", device("igpu", "", "i")), target("o:c", "cpu", device("cpu", "Ryzen", "cpu"))},
       false, {"cpu=CPU", "i=iGPU", "d=dGPU", "acc0=NPU"}},
      {"a later target fills an empty model",
       {target("o:a", "gpu", device("gpu", "", "g")), target("o:b", "gpu", device("dgpu", "RTX A2000", "g"))}, false,
       {"g=dGPU · RTX A2000"}},
  };
  for (const Case& c : cases) EXPECT_EQ(labels(ks::unitsOf(c.targets, c.group)), c.expected) << c.what;
}

TEST(Units, UnitByTargetAndCpuBrand) {
  Json record = Json::object(
      {{"targets", Json::array({target("o:cpu", "cpu"), target("o:g", "gpu", device("gpu", "", "pci:02")),
                                target("o:odd", "tpu", device("gpu", "", "pci:02")), target("o:none", 7), 3})},
       {"system", Json::object({{"cpu", "AMD Ryzen(TM) 9  7950X 16-Core Processor"}})}});
  ks::UnitMap map = ks::unitByTarget(record);
  // Three of the five entries are mapped. The target o:none has a role that is not a string and no
  // device, and the bare 3 is not an object, so both are passed over without an error.
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[0].first, "o:cpu");
  // This target has no device, so the name comes from system.cpu. The vendor and "(TM)" are cut,
  // and the double space becomes a single one.
  EXPECT_EQ(map[0].second.label(), "CPU · Ryzen 9 7950X 16-Core Processor");
  EXPECT_EQ(ks::findUnit(map, "o:odd")->id, "pci:02");  // mapped through a unit that others formed
  EXPECT_EQ(ks::findUnit(map, "o:none"), nullptr);

  record.set("system", Json::object());
  EXPECT_EQ(ks::unitByTarget(record)[0].second.label(), "CPU");
  // One target with a device is enough, although o:cpu has none.
  EXPECT_TRUE(ks::hasDevices(record));
  EXPECT_FALSE(ks::hasDevices(Json::object({{"targets", Json::array({target("o:cpu", "cpu")})}})));
}

TEST(Units, CardGroups) {
  // The targets o:1 and c:1 are one card reached through two backends and count once. Card #2 has
  // an empty model but joins the group by its shared "pci:01", which makes 2. The group of acc#0
  // has no model and is named by its kind, and "plain" has no card number and is left out.
  ks::JsonArray targets = {target("o:1", "gpu", device("dgpu", "NVIDIA GeForce RTX 4090", "pci:01#1")),
                           target("c:1", "gpu", device("dgpu", "", "pci:01#1")),
                           target("o:2", "gpu", device("dgpu", "", "pci:01#2")),
                           target("o:n", "npu", device("npu", "", "acc#0")),
                           target("o:x", "gpu", device("gpu", "", "plain"))};
  EXPECT_EQ(ks::cardGroups(targets),
            (std::vector<std::pair<int, std::string>>{{2, "RTX 4090"}, {1, "NPU"}}));
  // The cut is made at the last "#", so an earlier one stays part of the group id.
  EXPECT_EQ(ks::cardGroupOf("a#b#3"), "a#b");
  EXPECT_EQ(ks::cardGroupOf("plain"), "plain");
}

TEST(Units, ShortModelAndRuntimeLabel) {
  EXPECT_EQ(ks::shortModel("NVIDIA GeForce RTX 4090"), "RTX 4090");
  EXPECT_EQ(ks::shortModel("Intel(R) Arc(TM) Graphics"), "Arc");
  EXPECT_EQ(ks::shortModel("  NVIDIA GPU "), "NVIDIA GPU");  // only removed words: the name trimmed
  EXPECT_EQ(ks::shortModel("Qualcomm Adreno\t X1-85  (WDDM)"), "Adreno X1-85");
  struct Case {
    const char* id;
    const char* label;
  };
  // A role and number at the end of the key are removed before the lookup, so "newep-npu-12"
  // leaves "newep". In "qnn-gpu-x" the ending is not a number, so the key is shown whole. A plain
  // CPU key falls back to the backend's name, and an unknown backend such as "mystery" is shown by
  // its id.
  for (const Case& c : {Case{"onnxruntime:cuda-gpu-1", "CUDA"}, Case{"onnxruntime:cpu", "ONNX Runtime"},
                        Case{"onnxruntime:cpu-cpu", "ONNX Runtime"}, Case{"cublaslt:gpu-0", "cuBLASLt"},
                        Case{"onnxruntime:trt-rtx-gpu", "TensorRT"}, Case{"onnxruntime:vitisai-npu", "Vitis AI"},
                        Case{"onnxruntime:newep-npu-12", "newep"}, Case{"onnxruntime:qnn-gpu-x", "qnn-gpu-x"},
                        Case{"mystery:k", "mystery"}, Case{"coreml", "Core ML"}})
    EXPECT_EQ(ks::runtimeLabel(c.id), c.label) << c.id;
}

TEST(Units, EnginePeak) {
  auto block = [](Json peak, Json large) { return Json::object({{"peak", peak}, {"large_peak", large}}); };
  const Json p10 = Json::object({{"tops", 10.0}, {"workload", "p"}});
  const Json l10 = Json::object({{"tops", 10.0}, {"workload", "pl"}});
  const Json l12 = Json::object({{"tops", 12}, {"workload", "pl"}});
  // On equal TOPS the ordinary peak wins and is returned unchanged.
  EXPECT_EQ(ks::enginePeak(block(p10, l10)), p10);
  EXPECT_EQ(ks::enginePeak(block(p10, nullptr)), p10);
  // The large peak has to be strictly higher, as 12 is against 10.0, and is then marked with its
  // tier. One number is an integer and the other a double, so the comparison must work across
  // kinds.
  EXPECT_EQ(ks::enginePeak(block(p10, l12)).at("tier"), Json("large"));
  // A null TOPS counts as no peak, so the large one wins although it would lose a tie.
  EXPECT_EQ(ks::enginePeak(block(Json::object({{"tops", nullptr}}), l10)).at("workload"), Json("pl"));
  EXPECT_EQ(ks::enginePeak(block(nullptr, nullptr)), Json::object());
}

TEST(Units, UnitViewsAndHeadlineSource) {
  // Three runtimes share the device pci:01 and become three paths of one unit. Only the first of
  // them carries a model name, which serves for the whole unit.
  Json record = Json::parse(R"({
    "targets": [
      {"id": "onnxruntime:cpu", "role": "cpu"},
      {"id": "onnxruntime:cuda-gpu", "role": "gpu", "device": {"kind": "dgpu", "model": "NVIDIA GeForce RTX 4090", "id": "pci:01"}},
      {"id": "cublaslt:gpu-0", "role": "gpu", "device": {"kind": "dgpu", "model": "", "id": "pci:01"}},
      {"id": "onnxruntime:dml-gpu", "role": "gpu", "device": {"kind": "dgpu", "model": "", "id": "pci:01"}},
      {"id": "onnxruntime:vitisai-npu", "role": "npu"}],
    "system": {"cpu": "AMD Ryzen 9"},
    "scores": {
      "kestrum": {"tops": 300.0, "target": "cublaslt:gpu-0"},
      "targets": {
        "onnxruntime:cpu": {"peak": {"tops": 2.0}, "overall": {"tops": 0.5, "complete": false}},
        "onnxruntime:cuda-gpu": {"peak": {"tops": 200.0}, "overall": {"tops": 6.0, "complete": true}},
        "cublaslt:gpu-0": {"peak": {"tops": 150.0}, "large_peak": {"tops": 300.0}, "overall": null},
        "onnxruntime:dml-gpu": {"peak": null, "overall": {"tops": 7.0, "complete": true}},
        "onnxruntime:vitisai-npu": {}}}})");
  std::vector<ks::UnitView> views = ks::unitViews(record);
  ASSERT_EQ(views.size(), 2u);  // the NPU's target block is empty
  EXPECT_EQ(views[0].unit.label(), "CPU · Ryzen 9");
  EXPECT_EQ(views[0].bestPeak, Json::object({{"tops", 2.0}, {"target", "onnxruntime:cpu"}}));
  // An overall score that is not complete is left out, so the CPU's 0.5 does not appear.
  EXPECT_EQ(views[0].bestOverall, Json::object());  // not complete
  const ks::UnitView& gpu = views[1];
  EXPECT_EQ(gpu.unit.label(), "dGPU · RTX 4090");
  ASSERT_EQ(gpu.paths.size(), 3u);
  // Paths run from the highest TOPS down, each counted by its better peak. Here cuBLASLt leads
  // with its large peak of 300, although its ordinary 150 is below CUDA's 200. A path without a
  // peak comes last and has no value.
  EXPECT_EQ(gpu.paths[0].targetId, "cublaslt:gpu-0");
  EXPECT_EQ(gpu.paths[0].tops, 300.0);
  EXPECT_EQ(gpu.paths[1].runtime, "CUDA");
  EXPECT_EQ(gpu.paths[2].targetId, "onnxruntime:dml-gpu");
  EXPECT_EQ(gpu.paths[2].tops, std::nullopt);
  EXPECT_EQ(gpu.bestPeak, Json::object({{"tops", 300.0}, {"tier", "large"}, {"target", "cublaslt:gpu-0"}}));
  // The best overall is chosen independently of the best peak: this target has no peak, yet its
  // 7.0 beats CUDA's 6.0.
  EXPECT_EQ(gpu.bestOverall.at("target"), Json("onnxruntime:dml-gpu"));
  // The headline takes the target named in scores.kestrum and shows its unit and runtime.
  EXPECT_EQ(ks::headlineSource(record), "dGPU · RTX 4090 (cuBLASLt)");

  record.asObject().erase("scores");
  EXPECT_TRUE(ks::unitViews(record).empty());
  EXPECT_EQ(ks::headlineSource(record), std::nullopt);
}
