/*
 * Checks the lookup that tells whether a step is known to crash on a given system, and why. A
 * system description and a crash subject are matched against table entries, and the result is the
 * reason of the matching entry or nothing. The built-in table is tested with subjects that each
 * depart from one known crash, while small tables written in the tests pin the matching rules. The
 * last test goes through the overload that takes a variant and a workload.
 */
#include "core/config/known_crash.h"

#include <gtest/gtest.h>

using ks::CrashSubject;
using ks::Json;

namespace {

// Compared in full with the reason from the built-in table, so rewording that entry means changing
// this text too.
const char* kSymmetricInt8 =
    "known Core ML GPU abort on transformers with symmetric int8 weights (MPSGraph 'MLIR pass manager "
    "failed'), macOS 26; asymmetric int8 is unaffected";

Json facts(const char* os, const char* version) {
  Json f = Json::object({{"os", os}});
  // A null version leaves the key out altogether instead of storing a JSON null.
  if (version) f.set("os_version", version);
  return f;
}

}  // namespace

TEST(KnownCrash, BuiltInTable) {
  struct Case {
    const char* name;
    Json system;
    CrashSubject subject;
    std::optional<std::string> reason;
  };
  // The base subject, which does match. Most subjects below are copies with one field changed, so
  // a failing case points to a single condition.
  const CrashSubject granite{"coreml", "gpu", "int8", "fp16", "linear_symmetric per_channel", "granite_30m"};
  CrashSubject emptyRecipe = granite;
  emptyRecipe.recipe = "";
  CrashSubject asymmetric = granite;
  // "asymmetric" contains "symmetric", so a plain search for the shorter word would wrongly match
  // this recipe.
  asymmetric.recipe = "linear_asymmetric";
  CrashSubject onOrt = granite;
  onOrt.backend = "onnxruntime";
  CrashSubject onCpu = granite;
  onCpu.role = "cpu";
  CrashSubject fp16Weights = granite;
  fp16Weights.weights = "fp16";
  // Here the weights are fp16 and the activations int8, the reverse of the base subject, so a
  // different entry with its own reason has to match.
  CrashSubject activations{"coreml", "gpu", "fp16", "int8", "linear_quantize_activations int8 symmetric",
                           "granite_125m"};
  // Versions match on the leading part: 26.7 and 26.1 do, 25.1 does not. The Linux version has a
  // 26 further in, which must not count.
  const Case cases[] = {
      {"symmetric int8 on macOS 26", facts("macOS", "26.7"), granite, kSymmetricInt8},
      {"an empty recipe matches", facts("macOS", "26.7"), emptyRecipe, kSymmetricInt8},
      {"macOS 25", facts("macOS", "25.1"), granite, std::nullopt},
      {"no os_version", facts("macOS", nullptr), granite, std::nullopt},
      {"asymmetric recipe", facts("macOS", "26.0"), asymmetric, std::nullopt},
      {"fp16 weights", facts("macOS", "26.0"), fp16Weights, std::nullopt},
      {"int8 activations", facts("macOS", "26.1"), activations,
       "known Core ML GPU crash (SIGSEGV) on transformers with coremltools' default int8 activation "
       "placement (residual adds and linear outputs quantized), macOS 26"},
      {"Linux", facts("Linux", "6.1.0-26-amd64"), granite, std::nullopt},
      {"ONNX Runtime", facts("macOS", "26.7"), onOrt, std::nullopt},
      {"cpu role", facts("macOS", "26.7"), onCpu, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ks::knownCrash(c.system, c.subject), c.reason) << c.name;
}

TEST(KnownCrash, OwnTables) {
  const Json onLinux = facts("Linux", "6.1");
  // The step that every table below is matched against.
  const CrashSubject step{"onnxruntime", "npu", "int8", "int8", "", "resnet50"};
  struct Case {
    const char* table;
    std::optional<std::string> reason;
  };
  // The first matching entry wins: "a" is limited to bert and drops out for resnet50, then "b" is
  // taken before "c". A version prefix list needs one hit, as "6." is for 6.1.
  const Case cases[] = {
      {R"({"entries": [{"backend": "onnxruntime", "role": "npu"}]})", "known runtime abort"},
      {R"({"entries": [{"backend": "onnxruntime", "role": "npu", "reason": ""}]})", "known runtime abort"},
      {R"({"entries": [{"role": "npu", "reason": "r"}]})", std::nullopt},  // backend required
      {R"({"entries": [{"backend": "onnxruntime", "role": "npu", "os": "", "weights": [], "act": null,
           "workloads": ["resnet50"], "reason": "open keys"}]})",
       "open keys"},
      {R"({"entries": [{"backend": "onnxruntime", "role": "npu", "workloads": ["bert"], "reason": "a"},
                       {"backend": "onnxruntime", "role": "npu", "reason": "b"},
                       {"backend": "onnxruntime", "role": "npu", "reason": "c"}]})",
       "b"},
      {R"({"entries": [{"backend": "onnxruntime", "role": "npu", "os_version_prefix": ["5.", "6."],
           "reason": "kernel"}]})",
       "kernel"},
      {R"({"entries": "none"})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ks::knownCrashIn(Json::parse(c.table), onLinux, step), c.reason) << c.table;

  // A list key holding a single text is a fault of the table, not a silent non-match.
  const Json bad = Json::parse(R"({"entries": [{"backend": "onnxruntime", "role": "npu", "weights": "int8"}]})");
  // Backend and role fit the step, so the wrong type cannot go unnoticed behind an ordinary
  // non-match.
  EXPECT_THROW(ks::knownCrashIn(bad, onLinux, step), ks::JsonTypeError);
}

TEST(KnownCrash, TableTextIsValid) {
  const Json table = Json::parse(ks::knownCrashTableText());
  EXPECT_TRUE(table.at("about").isString());
  // One entry covers int8 weights and one int8 activations. Adding an entry means raising this
  // count.
  EXPECT_EQ(table.at("entries").size(), 2u);
}

TEST(KnownCrash, StepForm) {
  // Weights, activations and recipe are read from the variant, the model name from the workload.
  // The recipe lacks the "per_channel" of the base subject above and still matches.
  ks::Variant v;
  v.id = "granite_30m.coreml.w8";
  v.weights = "int8";
  v.act = "fp16";
  v.recipe = "linear_symmetric";
  ks::Workload w;
  w.id = "granite_30m";
  EXPECT_EQ(ks::knownCrash(facts("macOS", "26.7"), "coreml", "gpu", v, w), kSymmetricInt8);
  // Only the system differs from the line before, so the variant and workload alone do not decide.
  EXPECT_EQ(ks::knownCrash(facts("Linux", "6.1"), "coreml", "gpu", v, w), std::nullopt);
}
