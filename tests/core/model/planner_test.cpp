/*
 * Checks how a run configuration, a suite and a set of backends become an ordered list of
 * measurement steps. Most plan tests go through Fixture: discover() picks backend and target
 * pairs, plan() combines them with the suite's workloads and variants, and the steps are then
 * compared as short text lines or as JSON. The table tests build a new fixture and a default
 * configuration for each case, so cases do not influence one another. Discovery, the precision
 * ladder and the peak description are also tested directly, with hand-made backends, targets or a
 * manifest written to a scratch folder.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/json/py_json.h"
#include "core/model/planner.h"
#include "core/model/precision_ladder.h"
#include "core/model/run_events.h"
#include "model_test_support.h"

using ks::Json;
using ks::RunConfig;

namespace {

// The same configuration goes to both stages, since roles and targets narrow the pairs while
// workload and variant filters act on the plan. Steps reach their workload through a pointer, so
// the tests keep the fixture alive while they read steps.
struct Fixture {
  ks::Suite suite = ks::loadSuite(kstest::fixturePacks() / "mini");
  std::vector<std::shared_ptr<kstest::ListBackend>> backends = kstest::fixtureBackends();
  std::vector<ks::BackendTarget> pairs(const RunConfig& c) { return ks::discover(c, kstest::asBackends(backends)).pairs; }
  std::vector<ks::Step> plan(const RunConfig& c) { return ks::plan(c, suite, pairs(c)); }
};

// "workload target variant repeats/minRepeats" per step.
std::vector<std::string> summary(const std::vector<ks::Step>& steps) {
  // Step order is kept, so comparing two summaries also checks the order of the plan. The target
  // id already contains the backend, as in "peak_std onnxruntime:cpu peak_std.onnx.fp32 9/5".
  std::vector<std::string> out;
  for (const ks::Step& s : steps)
    out.push_back(s.workload->id + " " + s.target.id() + " " + s.variant.id + " " + std::to_string(s.repeats) + "/" +
                  std::to_string(s.minRepeats));
  return out;
}

// planCounts() takes steps in their JSON form, so the same function can count a fresh plan and one
// read back from text.
std::vector<Json> stepJsons(const std::vector<ks::Step>& steps) {
  std::vector<Json> out;
  for (const ks::Step& s : steps) out.push_back(s.toJson());
  return out;
}

}  // namespace

// The default configuration over the fixture pack and target list. The golden file was reviewed by hand:
// peak tests first (large tier only on the dGPU targets), scored networks after, the unscored extra and the
// network without any model file left out, no automatic NPU path.
TEST(Planner, DefaultPlanMatchesTheGoldenPlanEvent) {
  Fixture f;
  const std::vector<ks::Step> steps = f.plan(RunConfig{});
  ks::JsonArray list;
  for (const ks::Step& s : steps) list.push_back(s.toJson());
  const std::string actual = ks::pyJsonDumps(ks::PlanEvent(Json(list)).toJson(), 1) + "\n";
  const auto golden = kstest::modelData() / "plan_default.golden.json";
  // The comparison is byte for byte: key order, spacing and the final newline all matter. On a
  // difference the actual text goes to the build folder, where it can be compared with the golden
  // file without overwriting it.
  if (actual != kstest::readText(golden)) {
    kstest::writeText(std::filesystem::path(KS_TEST_BIN_DIR) / "plan_default.actual.json", actual);
    FAIL() << "plan differs from " << golden << "; the actual plan is in " << KS_TEST_BIN_DIR
           << "/plan_default.actual.json";
  }
}

// One row of a table test: change edits a default RunConfig, and expected lists the summary lines
// in plan order.
struct PlanCase {
  const char* name;
  std::function<void(RunConfig&)> change;
  std::vector<std::string> expected;
};

void expectPlans(const std::vector<PlanCase>& cases) {
  for (const PlanCase& c : cases) {
    // Adds the case name to a failure message. The check below is an EXPECT, so the cases after a
    // failing one still run.
    SCOPED_TRACE(c.name);
    Fixture f;
    RunConfig config;
    c.change(config);
    EXPECT_EQ(summary(f.plan(config)), c.expected);
  }
}

// The expected numbers fit this pattern: for n repeats of at least 1, a peak test gets 2n-1
// attempts and may settle after 5 or its attempt count, whichever is smaller; a scored network
// gets n and may settle after 3 or n. So n = 5 gives 9/5 and 5/3, and n = 2 gives 3/3 and 2/2. An
// unscored network is run once.
TEST(Planner, Repeats) {
  expectPlans({
    {"repeats 1: one attempt everywhere",
     [](RunConfig& c) {
       c.repeats = 1;
       // The filter names cublaslt first, yet the NPU steps come first: targets keep discovery
       // order. Steps are grouped by workload, then target, then variant. peak_large has no NPU
       // step because its tier is kept to dGPU devices here.
       c.targets = std::vector<std::string>{"cublaslt:0", "onnxruntime:qnn-npu"};
     },
     {"peak_std onnxruntime:qnn-npu peak_std.onnx.a8w8 1/1", "peak_std onnxruntime:qnn-npu peak_std.onnx.fp16 1/1",
      "peak_std cublaslt:0 peak_std.cublaslt.fp16 1/1", "peak_large cublaslt:0 peak_large.cublaslt.fp16 1/1",
      "net_a onnxruntime:qnn-npu net_a.onnx.a8w8 1/1", "net_a onnxruntime:qnn-npu net_a.a16w8 1/1",
      "net_a onnxruntime:qnn-npu net_a.onnx.fp16 1/1", "net_a onnxruntime:qnn-npu net_a.fp16.open 1/1",
      "net_b onnxruntime:qnn-npu net_b.a8w8 1/1"}},
    {"repeats 0 counts as 1",
     [](RunConfig& c) {
       // A count below 1 is raised to 1, so the plan still has steps instead of becoming empty.
       c.repeats = 0;
       c.targets = std::vector<std::string>{"cublaslt:0"};
     },
     {"peak_std cublaslt:0 peak_std.cublaslt.fp16 1/1", "peak_large cublaslt:0 peak_large.cublaslt.fp16 1/1"}},
    {"repeats -3 counts as 1",
     [](RunConfig& c) {
       c.repeats = -3;
       c.workloads = std::vector<std::string>{"net_b"};
       c.roles = {"cpu"};
     },
     {"net_b onnxruntime:cpu net_b.fp32 1/1", "net_b onnxruntime:cpu net_b.a8w8 1/1"}},
    {"repeats 5: peak 9 settling after 5, scored network 5 after 3",
     [](RunConfig& c) {
       c.repeats = 5;
       // Without extras, net_extra would be left out, as no workload filter names it. The variant
       // filter then leaves one variant each of a peak test, a scored and an unscored network, to
       // show the three repeat rules side by side.
       c.extras = true;
       c.roles = {"cpu"};
       c.variants = std::vector<std::string>{"peak_std.onnx.fp32", "net_b.fp32", "net_extra.fp32"};
     },
     {"peak_std onnxruntime:cpu peak_std.onnx.fp32 9/5", "net_b onnxruntime:cpu net_b.fp32 5/3",
      "net_extra onnxruntime:cpu net_extra.fp32 1/1"}},
    {"repeats 2: a peak gets 3 attempts, settling after 3",
     [](RunConfig& c) {
       c.repeats = 2;
       c.roles = {"cpu"};
       c.variants = std::vector<std::string>{"peak_std.onnx.fp32", "net_b.fp32"};
     },
     {"peak_std onnxruntime:cpu peak_std.onnx.fp32 3/3", "net_b onnxruntime:cpu net_b.fp32 2/2"}},
    {"a quick run measures every step once",
     [](RunConfig& c) {
       // repeats stays at its default, which gives 9/5 and 5/3 in other cases; quick overrides
       // both figures.
       c.quick = true;
       c.roles = {"cpu"};
       c.variants = std::vector<std::string>{"peak_std.onnx.fp32", "net_b.fp32"};
     },
     {"peak_std onnxruntime:cpu peak_std.onnx.fp32 1/1", "net_b onnxruntime:cpu net_b.fp32 1/1"}},
  });
}

// Naming an unscored network is enough to plan it, without setting extras. A filter that names
// workloads replaces the default selection rather than adding to it.
TEST(Planner, WorkloadFilters) {
  expectPlans({
    {"a filter naming only an unscored network plans it alone, peak tests included out",
     [](RunConfig& c) { c.workloads = std::vector<std::string>{"net_extra"}; },
     {"net_extra onnxruntime:cpu net_extra.fp32 1/1", "net_extra onnxruntime:openvino-gpu net_extra.fp32 1/1",
      "net_extra onnxruntime:cuda-0 net_extra.fp32 1/1"}},
    {"a filter naming a peak test runs it and nothing else",
     [](RunConfig& c) {
       c.workloads = std::vector<std::string>{"peak_large"};
       // Extras are on, but net_extra is still absent: the workload filter decides.
       c.extras = true;
     },
     {"peak_large onnxruntime:cuda-0 peak_large.onnx.fp16 9/5", "peak_large cublaslt:0 peak_large.cublaslt.fp16 9/5"}},
    {"an empty filter is the default selection; a network with none of its ladder labels keeps all",
     [](RunConfig& c) {
       // The filter is optional, and a present but empty list must act like an absent one, not
       // like a filter that matches nothing.
       c.workloads = std::vector<std::string>{};
       c.peak = false;
       c.targets = std::vector<std::string>{"onnxruntime:cuda-0"};
       // On this target net_a keeps its two fp16 entries and loses fp32, which could run here.
       // net_b has no fp16 variant, so the ladder would leave it with nothing; its fp32 variant
       // stays instead.
       c.ladder = "default";
     },
     {"net_a onnxruntime:cuda-0 net_a.onnx.fp16 5/3", "net_a onnxruntime:cuda-0 net_a.fp16.open 5/3",
      "net_b onnxruntime:cuda-0 net_b.fp32 5/3"}},
    {"peak off drops every peak test, even one named by the filter",
     [](RunConfig& c) {
       // The switch is stronger than the filter: peak_std is named below and still gets no step.
       c.peak = false;
       c.workloads = std::vector<std::string>{"peak_std", "net_b"};
       c.roles = {"cpu"};
     },
     {"net_b onnxruntime:cpu net_b.fp32 5/3", "net_b onnxruntime:cpu net_b.a8w8 5/3"}},
    {"a filter naming a network without any model file plans nothing",
     [](RunConfig& c) { c.workloads = std::vector<std::string>{"net_absent"}; }, {}},
    {"large tier: on dGPU devices only, whatever the role",
     [](RunConfig& c) { c.workloads = std::vector<std::string>{"peak_large"}; },
     {"peak_large onnxruntime:cuda-0 peak_large.onnx.fp16 9/5", "peak_large cublaslt:0 peak_large.cublaslt.fp16 9/5"}},
  });
}

TEST(Planner, LaddersAndVariantFilters) {
  expectPlans({
    {"large tier with largePeak: every GPU role target, the iGPU included",
     [](RunConfig& c) {
       c.workloads = std::vector<std::string>{"peak_large"};
       // Widens the large tier from dGPU devices to the gpu role, which adds
       // onnxruntime:openvino-gpu to the two targets of the previous test.
       c.largePeak = true;
     },
     {"peak_large onnxruntime:openvino-gpu peak_large.onnx.fp16 9/5",
      "peak_large onnxruntime:cuda-0 peak_large.onnx.fp16 9/5", "peak_large cublaslt:0 peak_large.cublaslt.fp16 9/5"}},
    {"QNN NPU ladder: a8w8 and a16w8 only; peak tests and cuBLASLt untouched",
     [](RunConfig& c) {
       // Without the ladder net_a has four variants on this NPU, as in the first Repeats case;
       // here the two fp16 ones go. peak_std keeps fp16, because the ladder does not thin out peak
       // tests.
       c.ladder = "default";
       c.targets = std::vector<std::string>{"onnxruntime:qnn-npu", "cublaslt:0"};
       c.workloads = std::vector<std::string>{"net_a", "peak_std"};
     },
     {"peak_std onnxruntime:qnn-npu peak_std.onnx.a8w8 9/5", "peak_std onnxruntime:qnn-npu peak_std.onnx.fp16 9/5",
      "peak_std cublaslt:0 peak_std.cublaslt.fp16 9/5", "net_a onnxruntime:qnn-npu net_a.onnx.a8w8 5/3",
      "net_a onnxruntime:qnn-npu net_a.a16w8 5/3"}},
    {"ladder on the CPU: fp32 and a8w8",
     [](RunConfig& c) {
       c.ladder = "default";
       c.roles = {"cpu"};
       // net_extra is named, so it is planned without extras, and it keeps its single attempt.
       c.workloads = std::vector<std::string>{"net_a", "net_extra"};
     },
     {"net_a onnxruntime:cpu net_a.onnx.fp32 5/3", "net_a onnxruntime:cpu net_a.onnx.a8w8 5/3",
      "net_extra onnxruntime:cpu net_extra.fp32 1/1"}},
    {"variant filter by id or by target@id",
     [](RunConfig& c) {
       // A bare id matches on each target that can run the variant, here three. The prefix before
       // @ must be the full target id: "onnxruntime:qnn-npu" matches, while "cpu" is not
       // "onnxruntime:cpu", so net_b gets no step.
       c.variants = std::vector<std::string>{"net_a.onnx.fp32", "onnxruntime:qnn-npu@net_a.a16w8", "cpu@net_b.fp32"};
     },
     {"net_a onnxruntime:cpu net_a.onnx.fp32 5/3", "net_a onnxruntime:openvino-gpu net_a.onnx.fp32 5/3",
      "net_a onnxruntime:cuda-0 net_a.onnx.fp32 5/3", "net_a onnxruntime:qnn-npu net_a.a16w8 5/3"}},
  });
}

TEST(Planner, StepJson) {
  Fixture f;
  RunConfig config;
  config.targets = std::vector<std::string>{"onnxruntime:qnn-npu"};
  config.workloads = std::vector<std::string>{"net_b"};
  const auto steps = f.plan(config);
  // Stops the test here on a wrong size, since the lines below read steps[0].
  ASSERT_EQ(steps.size(), 1u);
  // The key includes repeats, so the same variant planned with another repeat count has a
  // different key.
  EXPECT_EQ(ks::pyJsonDumps(steps[0].key()),
            R"({"workload": "net_b", "backend": "onnxruntime", "target": "onnxruntime:qnn-npu", "variant_id": "net_b.a8w8", )"
            R"("repeats": 5})");
  // toJson() starts with the fields of key() in the same order and then adds the descriptive ones.
  // The j delimiter is needed because the text contains a closing bracket followed by a quote,
  // which would end a plain raw string. The middle dots in the label are written as ASCII escapes.
  EXPECT_EQ(ks::pyJsonDumps(steps[0].toJson()),
            R"j({"workload": "net_b", "backend": "onnxruntime", "target": "onnxruntime:qnn-npu", "variant_id": "net_b.a8w8", )j"
            R"j("repeats": 5, "workload_name": "Net B", "kind": "network", "target_name": "NPU (QNN)", "role": "npu", )j"
            R"j("unit": "npu0", "device": {"kind": "npu", "model": "Fixture NPU", "id": "npu0"}, "precision": "a8w8", )j"
            R"j("attempt": 1, "min_repeats": 3, "label": "Net B \u00b7 NPU (QNN) \u00b7 a8w8"})j");
}

TEST(Planner, Discover) {
  auto backends = kstest::fixtureBackends();
  auto all = kstest::asBackends(backends);
  // Reduces the pairs to target ids in discovery order, so the expectations check order as well as
  // choice.
  auto ids = [](const ks::Discovery& d) {
    std::vector<std::string> out;
    for (const auto& p : d.pairs) out.push_back(p.target.id());
    return out;
  };

  RunConfig byRole;
  byRole.roles = {"gpu"};
  ks::Discovery d = ks::discover(byRole, all);
  EXPECT_EQ(ids(d), (std::vector<std::string>{"onnxruntime:openvino-gpu", "onnxruntime:cuda-0", "cublaslt:0"}));
  // Counts backends, not targets: the three pairs come from two backends.
  EXPECT_EQ(d.available.size(), 2u);
  EXPECT_TRUE(d.notes.empty());

  // Named targets win over roles; an unknown name chooses nothing and is not a note.
  RunConfig named;
  named.roles = {"gpu"};
  // With roles alone, the gpu targets would be chosen; the names replace that choice, so a cpu
  // target comes through although the role is gpu.
  named.targets = std::vector<std::string>{"onnxruntime:cpu", "onnxruntime:npu-auto", "nothere:x"};
  d = ks::discover(named, all);
  EXPECT_EQ(ids(d), (std::vector<std::string>{"onnxruntime:cpu"}));
  EXPECT_TRUE(d.notes.empty());

  // A backend filter asks no other backend.
  backends[0]->availableCalls = 0;
  RunConfig onlyCublas;
  onlyCublas.backends = std::vector<std::string>{"cublaslt"};
  d = ks::discover(onlyCublas, all);
  // The counter was set to 0 above because the earlier discoveries had asked this backend. The
  // list passed to discover() shares the object, so a call would show here.
  EXPECT_EQ(backends[0]->availableCalls, 0);
  EXPECT_EQ(ids(d), (std::vector<std::string>{"cublaslt:0"}));

  // Unavailable and failing backends become notes; the others are still asked.
  auto quiet = std::make_shared<kstest::ListBackend>("quiet", "onnx", std::vector<ks::Target>{});
  auto told = std::make_shared<kstest::ListBackend>("told", "onnx", std::vector<ks::Target>{});
  told->unavailable = true;
  // The target list is empty here too, so the note shows that a given reason is preferred to "no
  // targets".
  told->reasonText = "driver too old";
  auto thrower = std::make_shared<kstest::ListBackend>("thrower", "onnx", std::vector<ks::Target>{});
  thrower->throwText = "library missing";
  // The working backend stands last to show that neither an unavailable nor a throwing one before
  // it ends the discovery. Notes follow the order of the backends.
  d = ks::discover(RunConfig{}, {quiet, told, thrower, backends[1]});
  EXPECT_EQ(d.notes, (std::vector<std::string>{"quiet: no targets", "told: driver too old", "thrower: library missing"}));
  EXPECT_EQ(ids(d), (std::vector<std::string>{"cublaslt:0"}));
}

TEST(Planner, PlanCounts) {
  // An empty plan still gives the Total row, with zeros.
  EXPECT_EQ(ks::planCounts({}), (std::vector<ks::PlanCount>{{"Total", 0, 0, 0, 0}}));

  Fixture f;
  RunConfig config;
  config.targets = std::vector<std::string>{"cublaslt:0", "onnxruntime:qnn-npu"};
  auto counts = ks::planCounts(stepJsons(f.plan(config)));
  // The figures are network steps, peak steps, all steps and attempts. For the NPU, 5 networks at
  // 5 repeats and 2 peaks at 9 give 25 + 18 = 43. Rows follow first appearance in the plan, and
  // Total comes last.
  EXPECT_EQ(counts, (std::vector<ks::PlanCount>{{"NPU (QNN)", 5, 2, 7, 43},
                                                {"dGPU (cuBLASLt)", 0, 2, 2, 18},
                                                {"Total", 5, 4, 9, 61}}));

  // Plans read back from JSON: no name, a non-text target, no repeats.
  std::vector<Json> odd = {Json::parse(R"({"target": "a:b", "kind": "peak", "repeats": 3})"),
                           Json::parse(R"({"target": 7})"), Json::parse(R"({"target": "a:b", "target_name": "later"})")};
  // Rows are grouped by target, and the first step sets the label, so "later" does not rename
  // "a:b". A step without kind counts as a network and one without repeats as a single attempt:
  // "a:b" has 3 + 1 = 4. The number 7 becomes the text "7".
  EXPECT_EQ(ks::planCounts(odd), (std::vector<ks::PlanCount>{{"a:b", 1, 1, 2, 4}, {"7", 1, 0, 1, 1}, {"Total", 2, 1, 3, 5}}));
  // Unlike the target, repeats is not converted: the text "3" is an error.
  EXPECT_THROW(ks::planCounts({Json::parse(R"({"target": "a", "repeats": "3"})")}), ks::JsonTypeError);
}

TEST(PrecisionLadder, Labels) {
  auto target = [](std::string role, const char* ep) {
    ks::Target t{"onnxruntime", "k", role, "T", {}, "", {}, {role, "", ""}};
    // A null ep leaves the option out altogether, to test the choice by backend and role alone.
    if (ep) t.options.set("ep", ep);
    return t;
  };
  using L = std::optional<std::vector<std::string>>;
  EXPECT_EQ(ks::ladderLabels("onnxruntime", target("npu", "QNNExecutionProvider")), (L{{"a8w8", "a16w8"}}));
  // A GPU target on the QNN provider has no QNN GPU entry and falls back to the backend's own.
  EXPECT_EQ(ks::ladderLabels("onnxruntime", target("gpu", "QNNExecutionProvider")), (L{{"fp16"}}));
  // Without a provider option the backend's general NPU labels apply; the provider entries around
  // this line replace them.
  EXPECT_EQ(ks::ladderLabels("onnxruntime", target("npu", nullptr)), (L{{"fp16", "a8w8"}}));
  EXPECT_EQ(ks::ladderLabels("onnxruntime", target("npu", "CoreMLExecutionProvider")), (L{{"fp16"}}));
  EXPECT_EQ(ks::ladderLabels("mlx", target("cpu", nullptr)), std::nullopt);
  EXPECT_EQ(ks::ladderLabels("cublaslt", target("gpu", nullptr)), std::nullopt);
  EXPECT_EQ(ks::ladderLabels("litert", target("npu", nullptr)), (L{{"a8w8"}}));

  // A scored network with none of the labels keeps every variant.
  ks::Workload w;
  w.id = "w";
  ks::Variant v1, v2;
  v1.id = "x";
  v1.precision = "fp32";
  v2.id = "y";
  v2.precision = "w4";
  // The labels here are a8w8 and a16w8. Neither fp32 nor w4 is among them, so both variants are
  // kept rather than leaving the workload empty.
  auto kept = ks::onLadder(w, "onnxruntime", target("npu", "QNNExecutionProvider"), {v1, v2});
  EXPECT_EQ(kept.size(), 2u);
  // One match is enough to switch the filter on: y is now on the ladder, and x is dropped.
  v2.precision = "a16w8";
  kept = ks::onLadder(w, "onnxruntime", target("npu", "QNNExecutionProvider"), {v1, v2});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].id, "y");
  // The same variants on an unscored workload both stay, because the ladder does not apply to it.
  w.scored = false;
  EXPECT_EQ(ks::onLadder(w, "onnxruntime", target("npu", "QNNExecutionProvider"), {v1, v2}).size(), 2u);
}

TEST(Planner, DescribePeak) {
  // Just the manifest is written, none of the model files it names, so the description must come
  // from the manifest alone.
  kstest::ScratchDir d;
  ks::Suite s = ks::loadSuite(d.manifest(R"({"workloads": [
      {"id": "p1", "kind": "peak", "inputs": "i", "shape": [2.9, 3], "variants": [
        {"id": "a", "format": "onnx", "precision": "fp16", "path": "a"},
        {"id": "b", "format": "cublaslt", "precision": "fp16", "path": "b"}]},
      {"id": "n", "inputs": "i", "variants": [{"id": "n1", "format": "onnx", "precision": "w4", "path": "n"}]},
      {"id": "p2", "kind": "peak", "inputs": "i", "variants": [
        {"id": "c", "format": "onnx", "precision": "a8w8", "path": "c"},
        {"id": "e", "format": "onnx", "precision": "fp16", "path": "e"}]},
      {"id": "big", "kind": "peak", "tier": "large", "inputs": "i", "shape": [9], "variants": [
        {"id": "f", "format": "onnx", "precision": "fp8", "path": "f"}]}]})"));
  // Network n and the large peak big are left out, so neither w4, fp8 nor shape 9 appears. The
  // size 2.9 is cut to 2, and p2 without a shape holds its place as null. Precisions are collected
  // per format in order of first sight: onnx gets fp16 from p1 and a8w8 from p2, whose second fp16
  // is not repeated. The manifest has no version, hence null.
  EXPECT_EQ(ks::pyJsonDumps(ks::describePeak(s)),
            R"({"version": null, "shapes": [[2, 3], null], "formats": {"onnx": ["fp16", "a8w8"], "cublaslt": ["fp16"]}})");
}
