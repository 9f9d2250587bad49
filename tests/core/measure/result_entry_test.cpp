/*
 * Pins the JSON entry that `buildEntry` makes from a step and its outcome. The entry is compared
 * as dumped text, so key order and spacing count as well as values. A fixed head, the same for
 * each outcome, is joined to the tail that differs.
 */
#include "core/measure/result_entry.h"

#include <gtest/gtest.h>

#include "core/json/py_json.h"
#include "tests/core/model/model_test_support.h"

namespace {

using ks::Json;

// The values here reappear in `kHead`, so change both together. Kind, division and validated are
// left at their defaults, which the head shows as "network", "standard" and true.
ks::Step sampleStep() {
  auto w = std::make_shared<ks::Workload>();
  w->id = "resnet50";
  w->name = "ResNet-50";
  ks::Target t;
  t.backend = "onnxruntime";
  t.key = "cpu";
  t.role = "cpu";
  t.name = "CPU";
  ks::Step s;
  s.workload = w;
  s.backend = std::make_shared<kstest::ListBackend>("onnxruntime", "onnx", std::vector<ks::Target>{t});
  s.target = t;
  s.variant.id = "resnet50-int8";
  s.variant.format = "onnx";
  s.variant.precision = "a8w8";
  s.variant.act = "int8";
  s.variant.weights = "int8";
  s.variant.sha256 = "ab12";
  s.variant.quant = "qdq";
  return s;
}

// Ends with a comma and a space so that a tail starting at "stats" completes the object.
const char* kHead =
    R"({"workload": "resnet50", "kind": "network", "target": "onnxruntime:cpu", "backend": "onnxruntime", )"
    R"("role": "cpu", "precision": "a8w8", "variant": "onnx-a8w8", "variant_id": "resnet50-int8", )"
    R"("division": "standard", "act": "int8", "weights": "int8", "sha256": "ab12", "validated": true, )"
    R"("quant": "qdq", )";

TEST(BuildEntry, KeysInOrderForEachOutcome) {
  const ks::Step step = sampleStep();
  const Json stats = Json::object({{"ips", 10.5}});
  struct Case {
    std::optional<Json> stats;
    std::optional<std::string> error;
    std::optional<std::string> skipped;
    std::string tail;
  };
  // Stats win over the error argument, and a skip reason wins over an error. With none of the
  // three a default error text is filled in. A non-empty error text inside the stats is repeated
  // at the top level and beats the argument, as "NativeBackendError: boom" does over "other"; an
  // empty or null one is not repeated.
  const Case cases[] = {
      {stats, std::nullopt, std::nullopt, R"("stats": {"ips": 10.5}})"},
      {stats, std::string("ignored with stats"), std::nullopt, R"("stats": {"ips": 10.5}})"},
      {std::nullopt, std::string("worker crashed"), std::string("known runtime abort"),
       R"("stats": null, "skipped": "known runtime abort"})"},
      {std::nullopt, std::nullopt, std::nullopt, R"("stats": null, "error": "failed to load or run"})"},
      {std::nullopt, std::string("worker crashed"), std::nullopt, R"("stats": null, "error": "worker crashed"})"},
      {Json::object({{"error", ""}}), std::nullopt, std::nullopt, R"("stats": {"error": ""}})"},
      {Json::object({{"error", nullptr}}), std::nullopt, std::nullopt, R"("stats": {"error": null}})"},
      {Json::object({{"error", "NativeBackendError: boom"}}), std::string("other"), std::nullopt,
       R"("stats": {"error": "NativeBackendError: boom"}, "error": "NativeBackendError: boom"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ks::pyJsonDumps(ks::buildEntry(step, c.stats, c.error, c.skipped)), std::string(kHead) + c.tail);
  }
}

TEST(BuildEntry, NullableVariantFieldsAndPeakKind) {
  ks::Step step = sampleStep();
  // The step shares its workload through a pointer, so the kind is changed on a copy that then
  // takes its place.
  auto w = std::make_shared<ks::Workload>(*step.workload);
  w->kind = "peak";
  step.workload = w;
  // Unset optionals come out as null.
  step.variant.sha256.reset();
  step.variant.quant.reset();
  step.variant.validated = false;
  Json e = ks::buildEntry(step, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(e.at("kind"), Json("peak"));
  EXPECT_TRUE(e.at("sha256").isNull());
  EXPECT_TRUE(e.at("quant").isNull());
  EXPECT_EQ(e.at("validated"), Json(false));
}

}  // namespace
