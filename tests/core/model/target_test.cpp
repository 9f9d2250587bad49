/*
 * Covers how targets are read from JSON, labelled, compared and grouped into units, and how a
 * backend chooses among them. A target's device comes from its list item or falls back to its
 * role, and the unit is then derived from role and device. Identity rests on backend and key
 * alone, so two targets can be equal while their other fields differ. The last tests use fixture
 * backends and a scratch manifest to check the picking of automatic and rival targets and the
 * order of variants.
 */
#include <gtest/gtest.h>

#include "core/model/backend.h"
#include "core/model/suite.h"
#include "core/model/target.h"
#include "model_test_support.h"

using ks::Json;
using ks::Target;
using ks::TargetDevice;

TEST(TargetDevice, FromJsonTakesOnlyTheFiveKinds) {
  struct Case {
    const char* json;
    // Empty means the value was refused; fromJson reports that through the optional and does not
    // throw.
    std::optional<TargetDevice> expected;
  };
  const Case cases[] = {
      {R"({"kind": "dgpu", "model": "M", "id": "pci-1"})", TargetDevice{"dgpu", "M", "pci-1"}},
      {R"({"kind": "igpu"})", TargetDevice{"igpu", "", ""}},
      {R"({"kind": "npu", "model": null, "id": null})", TargetDevice{"npu", "", ""}},
      {R"({"kind": "tpu", "model": "M"})", std::nullopt},
      {R"({"kind": 3})", std::nullopt},
      {R"({"model": "M"})", std::nullopt},
      {R"("cpu")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(TargetDevice::fromJson(Json::parse(c.json)), c.expected);
  }
  EXPECT_EQ(TargetDevice({"gpu", "M", "x"}).toJson().dump(), R"({"kind":"gpu","model":"M","id":"x"})");
}

TEST(Target, RoleLabelNamesOnlyTheThreeRoles) {
  struct Case {
    const char* json;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"("cpu")", "CPU"}, {R"("gpu")", "GPU"}, {R"("npu")", "NPU"},
      // Device kinds beyond the roles, other spellings and other kinds of value have no role label.
      {R"("igpu")", std::nullopt}, {R"("dgpu")", std::nullopt}, {R"("GPU")", std::nullopt},
      {R"("")", std::nullopt},     {"1", std::nullopt},         {"null", std::nullopt},
      {R"(["npu"])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ks::roleLabel(Json::parse(c.json)), c.expected);
  }
}

TEST(Target, FromListItemAndUnits) {
  Target t = Target::fromListItem("onnxruntime", Json::parse(R"({"key": "k", "role": "gpu", "name": "G",
      "precisions": ["fp16"], "device": {"kind": "quantum", "id": "q"}})"));
  // A device outside the five kinds falls back to the role, with empty model and id.
  EXPECT_EQ(t.device, (TargetDevice{"gpu", "", ""}));
  // The whole device was replaced, not just its kind, so the id "q" is gone and the unit is the
  // role. Had the id survived, the unit would be "q".
  EXPECT_EQ(t.unit(), "gpu");
  EXPECT_EQ(t.vendor, "");
  EXPECT_TRUE(t.options.empty());
  EXPECT_EQ(t.id(), "onnxruntime:k");
  EXPECT_EQ(t.toString(), "Target(onnxruntime:k)");

  Target cpu = Target::fromListItem("onnxruntime", Json::parse(R"({"key": "c", "role": "cpu", "name": "C",
      "precisions": [], "device": {"kind": "cpu", "id": "cpu-7"}})"));
  EXPECT_EQ(cpu.unit(), "cpu");  // the role decides for CPUs, whatever the id

  // Outside the CPU role the device id is the unit when there is one, and an empty id or a missing
  // device falls back to the role.
  EXPECT_EQ(ks::unitOf("npu", TargetDevice{"npu", "", "npu0"}), "npu0");
  EXPECT_EQ(ks::unitOf("npu", TargetDevice{"npu", "", ""}), "npu");
  EXPECT_EQ(ks::unitOf("gpu", std::nullopt), "gpu");
  // Two GPUs of different backends without device ids share a unit.
  Target other = t;
  other.backend = "cublaslt";
  EXPECT_EQ(other.unit(), t.unit());

  // Key, precisions and string elements in precisions are required, and the item must be an
  // object. Vendor and options are not: the first item above lacks both and gets empty ones.
  for (const char* bad : {R"({"role": "gpu", "name": "G", "precisions": []})",
                          R"({"key": "k", "role": "gpu", "name": "G"})",
                          R"({"key": "k", "role": "gpu", "name": "G", "precisions": [1]})", "[]"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Target::fromListItem("b", Json::parse(bad)), std::runtime_error);
  }
}

TEST(Target, IdentityIsBackendAndKey) {
  // The first two differ in everything but backend and key and must still be equal. Equal targets
  // must also hash alike, or unordered containers would treat them as distinct.
  Target a{"onnxruntime", "k", "gpu", "A", {"fp16"}, "", {}, {"gpu", "", ""}};
  Target b{"onnxruntime", "k", "npu", "B", {}, "v", {{"ep", "X"}}, {"npu", "m", "i"}};
  Target c = a;
  c.backend = "cublaslt";
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Target>{}(a), std::hash<Target>{}(b));
  EXPECT_FALSE(a == c);
}

TEST(Backend, TargetsAutoAndRival) {
  auto backends = kstest::fixtureBackends();
  auto& ort = *backends[0];
  EXPECT_EQ(ort.allTargets().size(), 5u);
  // Asserted, not just expected, because the lines below index up to 3.
  ASSERT_EQ(ort.targets().size(), 4u);  // the automatic NPU path is left out
  for (const Target& t : ort.targets()) EXPECT_FALSE(t.isAuto());

  // Relies on the order of the fixture's targets, so the role is asserted before the target is
  // used as the NPU one.
  const Target& qnn = ort.targets()[3];
  ASSERT_EQ(qnn.role, "npu");
  EXPECT_EQ(ort.autoTarget(qnn)->key, "npu-auto");
  EXPECT_FALSE(ort.autoTarget(ort.targets()[0]));
  EXPECT_EQ(ort.rivalTarget(qnn)->key, "openvino-gpu");  // the first GPU target of the same backend
  EXPECT_FALSE(ort.rivalTarget(ort.targets()[1]));

  // An NPU of a backend without GPU targets has no rival, even when another backend has GPUs.
  kstest::ListBackend npuOnly("npuonly", "onnx", {qnn});
  EXPECT_FALSE(npuOnly.rivalTarget(qnn));
}

TEST(Backend, SelectVariantsByTargetPrecisionThenDivisionThenId) {
  kstest::ScratchDir d;
  // The paths in the manifest need real files: "gone" names one that is not created and must not
  // show up in the selection.
  for (const char* f : {"a", "b", "c", "d", "e"}) d.touch(f);
  ks::Suite s = ks::loadSuite(d.manifest(R"({"workloads": [{"id": "w", "inputs": "i", "variants": [
      {"id": "v32", "format": "onnx", "precision": "fp32", "path": "a"},
      {"id": "b", "format": "onnx", "precision": "fp16", "path": "b"},
      {"id": "a", "format": "onnx", "precision": "fp16", "path": "c", "division": "open"},
      {"id": "0", "format": "onnx", "precision": "fp16", "path": "d", "division": "open"},
      {"id": "int8", "format": "onnx", "precision": "a8w8", "path": "e"},
      {"id": "cub", "format": "cublaslt", "precision": "fp16", "path": "a"},
      {"id": "gone", "format": "onnx", "precision": "fp16", "path": "missing"}]}]})"));
  kstest::ListBackend onnx("onnxruntime", "onnx", {});
  Target t{"onnxruntime", "k", "gpu", "G", {"fp16", "fp32"}, "", {}, {"gpu", "", ""}};
  std::vector<std::string> ids;
  for (const auto& v : ks::selectVariants(s.get("w"), onnx, t)) ids.push_back(v.id);
  // The target lists fp16 before fp32, so v32 comes last although the manifest has it first.
  // Within fp16, "b" names no division and precedes the two open ones, which then sort by id: "0",
  // "a". "int8" drops out by precision and "cub" by format.
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "0", "a", "v32"}));

  // An empty precision list matches nothing; it does not mean that any precision will do.
  t.precisions = {};
  EXPECT_TRUE(ks::selectVariants(s.get("w"), onnx, t).empty());
}
