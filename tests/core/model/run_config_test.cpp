/*
 * Pins the JSON forms of the two settings types and the rules by which they are read back, copied
 * and described. Dumps are compared as whole strings, so key order and number style (2.0, not 2)
 * belong to the contract. The loops over bad input start from a default object's JSON and spoil
 * one key at a time, so a throw is due to that key. A MeasureConfig is nested in RunConfig under
 * "measure", so a change to its form shows up in the tests of both.
 */
#include <gtest/gtest.h>

#include "core/json/py_json.h"
#include "core/model/run_config.h"
#include "core/model/suite.h"
#include "model_test_support.h"

using ks::Json;
using ks::MeasureConfig;
using ks::RunConfig;

TEST(MeasureConfig, JsonForm) {
  MeasureConfig m;
  EXPECT_EQ(ks::pyJsonDumps(m.toJson()),
            R"({"min_seconds": 2.0, "min_iters": 30, "max_iters": 20000, "warmup_iters": 10, "probes": "none", )"
            R"("eval": true, "rotate_k": 8})");
  m.prepareOnly = true;
  // The key is written only when true, as an eighth key after the seven of the default dump above,
  // which has no trace of it.
  EXPECT_EQ(m.toJson().size(), 8u);
  EXPECT_EQ(m.toJson().asObject().keys().back(), "prepare_only");

  // Initialised by position, and each value differs from its default. A field dropped by toJson or
  // fromJson would come back as the default and break the equality, which the round trip of a
  // default object cannot reveal.
  MeasureConfig odd{0.25, 3, 7, 0, "deep", false, 2, true};
  EXPECT_EQ(MeasureConfig::fromJson(odd.toJson()), odd);
  EXPECT_EQ(MeasureConfig::fromJson(MeasureConfig{}.toJson()), MeasureConfig{});

  // "min_seconds" may be an integer; "prepare_only" counts only when exactly true.
  Json j = MeasureConfig{}.toJson();
  j.set("min_seconds", 3);
  EXPECT_EQ(MeasureConfig::fromJson(j).minSeconds, 3.0);
  // Values other than true are read as false here instead of being refused, unlike "eval", where 1
  // throws.
  for (Json notTrue : {Json(1), Json("true"), Json(nullptr), Json(false)}) {
    j.set("prepare_only", notTrue);
    EXPECT_FALSE(MeasureConfig::fromJson(j).prepareOnly);
  }
}

TEST(MeasureConfig, FromJsonRefusesMissingAndMistypedKeys) {
  // "prepare_only" is not in this list because the default JSON lacks it and is still read without
  // error.
  for (const char* key : {"min_seconds", "min_iters", "max_iters", "warmup_iters", "probes", "eval", "rotate_k"}) {
    Json j = MeasureConfig{}.toJson();
    j.asObject().erase(key);
    EXPECT_THROW(MeasureConfig::fromJson(j), ks::JsonTypeError) << key;
  }
  struct Case {
    const char* key;
    Json value;
  };
  // Widening goes one way: "min_seconds" takes the integer 3, but the integer field "min_iters"
  // refuses 30.0 even though it is a whole number.
  for (const Case& c : {Case{"min_seconds", "2"}, Case{"min_iters", 30.0}, Case{"probes", 1}, Case{"eval", 1},
                        Case{"rotate_k", nullptr}}) {
    Json j = MeasureConfig{}.toJson();
    j.set(c.key, c.value);
    EXPECT_THROW(MeasureConfig::fromJson(j), ks::JsonTypeError) << c.key;
  }
  EXPECT_THROW(MeasureConfig::fromJson(Json::array()), ks::JsonTypeError);
}

TEST(MeasureConfig, CopyWithKeepsMaxItersAndRotation) {
  MeasureConfig m{2.0, 30, 999, 10, "none", true, 5, false};
  // Members left out of the braces keep the value held by m. The 999 and the 5 are away from the
  // defaults 20000 and 8, so the result shows they were copied from m and not reset. Designated
  // initialisers must follow the declaration order of the members.
  MeasureConfig c = m.copyWith({.minSeconds = 0.5, .probes = "standard", .prepareOnly = true});
  EXPECT_EQ(c, (MeasureConfig{0.5, 30, 999, 10, "standard", true, 5, true}));
  EXPECT_EQ(m.copyWith({}), m);
}

TEST(RunConfig, JsonRoundTrip) {
  RunConfig defaults;
  EXPECT_EQ(ks::pyJsonDumps(defaults.toJson()),
            R"({"backends": null, "workloads": null, "roles": ["cpu", "gpu", "npu"], "targets": null, )"
            R"("measure": {"min_seconds": 2.0, "min_iters": 30, "max_iters": 20000, "warmup_iters": 10, )"
            R"("probes": "none", "eval": true, "rotate_k": 8}, "quick": false, "isolation": "process", )"
            R"("extras": false, "repeats": 5, "repeat_seconds": 2.0, "network_seconds": 1.0, "peak": true, )"
            R"("include_known_crashes": false, "variants": null, "mode": "benchmark", "ladder": "all", )"
            R"("large_peak": false})");
  EXPECT_EQ(RunConfig::fromJson(defaults.toJson()), defaults);

  // Each field is moved off its default, for the same reason as in the measure test: a field lost
  // on the way out or back would otherwise go unnoticed. A new field should get a line here too.
  RunConfig r;
  r.backends = std::vector<std::string>{"cublaslt"};
  r.workloads = std::vector<std::string>{};
  r.roles = {"npu"};
  r.targets = std::vector<std::string>{"onnxruntime:qnn-npu"};
  r.measure = MeasureConfig{0.5, 3, 9, 1, "deep", false, 2, true};
  r.quick = true;
  r.isolation = "none";
  r.extras = true;
  r.repeats = 0;
  r.repeatSeconds = 3.5;
  r.networkSeconds = 0.25;
  r.peak = false;
  r.includeKnownCrashes = true;
  r.variants = std::vector<std::string>{"a", "onnxruntime:cpu@b"};
  r.mode = "diagnostics";
  r.ladder = "default";
  r.largePeak = true;
  // Goes through text, not just the Json value, so dump and parse must also preserve the numbers,
  // strings and empty list.
  RunConfig back = RunConfig::fromJson(Json::parse(r.toJson().dump()));
  EXPECT_EQ(back, r);
  EXPECT_TRUE(back.diagnostics());
  EXPECT_TRUE(back.workloads && back.workloads->empty());  // an empty list stays a list
}

TEST(RunConfig, FromJsonDefaultsAndErrors) {
  Json j = RunConfig{}.toJson();
  // These eight keys may be absent; the nine in the loop further down are required. Together they
  // are the 17 keys of the default dump, so a new key belongs in one list or the other.
  for (const char* k : {"network_seconds", "mode", "ladder", "large_peak", "backends", "workloads", "targets", "variants"})
    j.asObject().erase(k);
  j.set("repeat_seconds", 3);
  RunConfig r = RunConfig::fromJson(j);
  // A missing "network_seconds" takes the value of "repeat_seconds", not its own default of 1.0.
  // Setting the latter to 3, away from both defaults, makes the two outcomes distinguishable.
  EXPECT_EQ(r.networkSeconds, 3.0);
  EXPECT_EQ(r.mode, "benchmark");
  EXPECT_EQ(r.ladder, "all");
  EXPECT_FALSE(r.largePeak);
  EXPECT_FALSE(r.backends);

  for (const char* k : {"roles", "measure", "quick", "isolation", "extras", "repeats", "repeat_seconds", "peak",
                        "include_known_crashes"}) {
    Json missing = RunConfig{}.toJson();
    missing.asObject().erase(k);
    EXPECT_THROW(RunConfig::fromJson(missing), ks::JsonTypeError) << k;
  }
  struct Case {
    const char* key;
    Json value;
  };
  // List elements are checked as well as the list itself, and an empty "measure" object fails
  // because its own keys are required. "mode" may be absent, but when present it must be a string.
  for (const Case& c : {Case{"repeats", 5.0}, Case{"roles", "cpu"}, Case{"backends", Json::array({1})},
                        Case{"quick", 0}, Case{"measure", Json::object()}, Case{"mode", 1}}) {
    Json bad = RunConfig{}.toJson();
    bad.set(c.key, c.value);
    EXPECT_THROW(RunConfig::fromJson(bad), ks::JsonTypeError) << c.key;
  }
}

TEST(RunConfig, Describe) {
  ks::Suite suite = ks::loadSuite(kstest::fixturePacks() / "mini");
  RunConfig r;
  // Switching peak off leaves the "peak" key in place with null as its value. Variants, ladder and
  // large_peak still have their defaults and are left out, which gives 12 keys.
  r.peak = false;
  Json d = r.describe(suite);
  EXPECT_EQ(ks::pyJsonDumps(d),
            R"({"quick": false, "min_seconds": 2.0, "min_iters": 30, "probes": "none", "roles": ["cpu", "gpu", "npu"], )"
            R"("extras": false, "repeats": 5, "repeat_seconds": 2.0, "network_seconds": 1.0, "peak": null, )"
            R"("isolation": "process", "mode": "benchmark"})");
  EXPECT_EQ(d.size(), 12u);

  r.peak = true;
  r.variants = std::vector<std::string>{"v"};
  r.ladder = "default";
  r.largePeak = true;
  d = r.describe(suite);
  EXPECT_EQ(ks::pyJsonDumps(d.at("peak")),
            R"({"version": "peak-3", "shapes": [[256, 256, 256]], "formats": {"onnx": ["fp16", "fp32", "a8w8"], )"
            R"("cublaslt": ["fp16"]}})");
  auto keys = d.asObject().keys();
  // Once they differ from their defaults, these three are appended at the end in this order, so
  // the leading keys keep their places.
  EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
            (std::vector<std::string>{"variants", "ladder", "large_peak"}));
  EXPECT_EQ(d.at("large_peak"), Json(true));
}

TEST(RunConfig, CopyWithKeepsEveryOtherField) {
  RunConfig r;
  // These three are set away from their defaults so that a copy built from a fresh RunConfig would
  // fail the checks below.
  r.largePeak = true;
  r.extras = true;
  r.variants = std::vector<std::string>{"v"};
  RunConfig c = r.copyWith({.isolation = "none", .ladder = "default", .repeats = 1});
  EXPECT_EQ(c.isolation, "none");
  EXPECT_EQ(c.ladder, "default");
  EXPECT_EQ(c.repeats, 1);
  EXPECT_TRUE(c.largePeak);
  EXPECT_TRUE(c.extras);
  EXPECT_EQ(c.variants, r.variants);
  EXPECT_EQ(r.copyWith({}), r);
}
