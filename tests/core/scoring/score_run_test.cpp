// Expected scores blocks come from an independent Python computation:
//   /usr/bin/python3 tests/fixtures/make_scoring_fixtures.py
#include "core/scoring/score_run.h"

#include <gtest/gtest.h>

#include "core/json/py_json.h"
#include "core/model/suite.h"
#include "core/model/target.h"
#include "tests/core/scoring/scoring_fixture.h"

using ks::Json;
using ks::ScoringSuite;
using ks::ScoringTarget;
using ks::ScoringWorkload;
using ks::test::scoringFixture;
using ks::test::scoringFixtureText;

namespace {

// One name picks the input here and the matching .scores.json in the golden test. All four parts
// of a run come from the same file, so a new case needs one fixture pair and its name in the list
// below.
Json scoresOf(const std::string& name) {
  Json in = scoringFixture(name + ".input.json");
  return ks::scoreRun(in.at("entries").asArray(), ks::test::suiteOf(in.at("suite")),
                      ks::test::targetsOf(in.at("targets")), in.at("marketed"));
}

// Walks "a/b/c" through objects.
Json at(const Json& v, const std::string& path) {
  // Works on a copy, so the walk can replace cur at each level without touching the caller's
  // value. For "peak/gpu/target" the keys are "peak" (start 0), "gpu" (start 5) and "target"
  // (start 9), where no further slash ends the loop.
  Json cur = v;
  size_t start = 0;
  // With <= an empty path or a trailing slash still runs one more pass and looks up the empty key,
  // instead of quietly returning the value reached so far.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string key = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const Json* next = cur.find(key);
    // A marker string rather than null, because the tables below must tell a key that is missing
    // from a key that holds null.
    if (next == nullptr) return Json("<absent>");
    Json inner = *next;  // copied first: next points into cur
    cur = std::move(inner);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return cur;
}

}  // namespace

// Compares the whole serialized text, so key order, spacing and number formatting count as well as
// the values. A change that only reorders keys fails here.
TEST(ScoreRun, GoldenScoresBlocks) {
  for (const char* name : {"laptop", "edges", "large_headline", "no_scored", "empty"}) {
    EXPECT_EQ(ks::pyJsonDumps(scoresOf(name), 1), scoringFixtureText(std::string(name) + ".scores.json")) << name;
  }
}

// Names single rules that the golden comparison covers only in bulk, so a failure says which rule
// broke. Most cases sit right at a limit: residency 49.9 against 50 for delivered, 89.9 against 90
// for a peak.
TEST(ScoreRun, EdgeCases) {
  // These five need names of their own because the table keeps references to them. They must stay
  // declared before it and live until the loop ends.
  const Json edges = scoresOf("edges");
  const Json laptop = scoresOf("laptop");
  const Json large = scoresOf("large_headline");
  const Json none = scoresOf("no_scored");
  const Json empty = scoresOf("empty");
  struct Case {
    const char* what;
    // A reference, so some thirty rows share five results without copying a whole scores block for
    // each.
    const Json& scores;
    const char* path;
    Json expected;
  };
  // In the expected column, nullptr means the key is there and holds null, "<absent>" means the
  // key is not there at all, and Json::object() means it is there but empty. For the "empty" run,
  // "kestrum" is null while "large_peak" is absent.
  const Case cases[] = {
      {"residency 49.9 is not delivered", edges, "targets/onnxruntime:dml-gpu-1/overall/missing",
       Json::array({"net_a", "net_b"})},
      {"residency 50 is delivered", edges, "targets/onnxruntime:dml-gpu-2/overall/complete", true},
      {"only the 50 % GPU takes part in delivered", edges, "delivered/gpu/target", "onnxruntime:dml-gpu-2"},
      {"a 90 peak counts", edges, "targets/onnxruntime:dml-gpu-1/peak/residency_pct", 90.0},
      {"an 89.9 peak does not", edges, "targets/onnxruntime:dml-gpu-2/peak/configs/p_fp32/eligible", false},
      {"equal peak TOPS keep the first target", edges, "peak/gpu/target", "onnxruntime:dml-gpu-1"},
      {"equal peak TOPS across roles: cpu first", edges, "kestrum/role", "cpu"},
      {"equal ips: the earlier entry counts", edges, "targets/onnxruntime:cpu/overall/workloads/net_a/variant_id",
       "a_fp32"},
      {"a lone single attempt never counts", edges, "targets/onnxruntime:cpu/overall/missing", Json::array({"net_b"})},
      {"gate null never makes a peak", edges, "targets/onnxruntime:cpu/peak/configs/p_fp32/eligible", false},
      {"repeat_cv above 0.05 is unstable", edges, "targets/onnxruntime:dml-gpu-1/peak/stable", false},
      {"accel_pct true reads 1.0", edges, "targets/onnxruntime:qnn-npu/overall/residency_pct", 1.0},
      {"validated false is no peak", edges, "targets/onnxruntime:qnn-npu/peak/tops", nullptr},
      {"a target with only peaks has no overall", edges, "targets/onnxruntime:qnn-npu-2/overall", nullptr},
      {"marketed figure without act", edges, "utilization/status", "precision not stated"},
      {"a target without entries is left out", edges, "targets/onnxruntime:unused-gpu", "<absent>"},
      {"no large-peak key without large figures", edges, "large_peak", "<absent>"},
      {"faster single attempt marks a screened outlier", laptop,
       "targets/onnxruntime:cuda-gpu/overall/workloads/mobilenet/screened_outlier", true},
      {"not marked otherwise", laptop, "targets/onnxruntime:cuda-gpu/overall/workloads/resnet50/screened_outlier",
       "<absent>"},
      {"fp16 has no speed-up", laptop, "targets/onnxruntime:cuda-gpu/profile/fp16/speedup_vs_fp16", nullptr},
      {"utilization ok", laptop, "utilization/status", "ok"},
      {"a strictly higher large peak takes the headline", large, "kestrum/tier", "large"},
      {"no result at the marketed precision", large, "utilization/status", "no result at the marketed precision"},
      {"NPU token figure under 50 % is not on the accelerator", large, "llm/net/npu/on_accel", false},
      {"no scored workloads: optimized is null TOPS, complete", none, "targets/onnxruntime:cuda-gpu/optimized",
       Json::object({{"tops", nullptr}, {"complete", true}})},
      {"no scored workloads: no delivered", none, "delivered", Json::object()},
      {"no peak-eligible entry gives tops null with configs", none, "targets/onnxruntime:cpu/peak/tops", nullptr},
      {"no entries: no headline", empty, "kestrum", nullptr},
      {"no entries: no utilization", empty, "utilization", nullptr},
      {"no entries: no large peak key", empty, "large_peak", "<absent>"},
  };
  // EXPECT rather than ASSERT, so one broken rule does not hide the rows after it.
  for (const Case& c : cases) EXPECT_EQ(at(c.scores, c.path), c.expected) << c.what << " (" << c.path << ")";
}

// The fixture-based case shows a strictly higher large peak taking the headline; this one pins the
// tie. Both workloads reach 10 TOPS, so the headline must stay with the standard tier while the
// large figure is still reported.
TEST(ScoreRun, LargePeakEqualToStandardDoesNotTakeHeadline) {
  ScoringSuite suite;
  // The values are positional. The two workloads differ, apart from the id, only in the third of
  // the four trailing flags, which makes the second one large. A new field placed before the flags
  // would shift them.
  suite.workloads = {ScoringWorkload{"p", 1e12, std::nullopt, false, true, false, false},
                     ScoringWorkload{"pl", 1e12, std::nullopt, false, true, true, false}};
  // Both entries get the same rate: 10 inferences per second times 1e12 operations is 1e13 per
  // second, the 10.0 TOPS given. gate_pass has to be true, since an entry whose gate is null makes
  // no peak.
  auto entry = [](const char* w, const char* vid) {
    return Json::object({{"workload", w}, {"target", "t:cpu"}, {"role", "cpu"}, {"variant_id", vid},
                         {"stats", Json::object({{"ips", 10.0}, {"tops", 10.0}, {"gate_pass", true}})}});
  };
  ks::JsonArray entries = {entry("p", "a"), entry("pl", "b")};
  Json s = ks::scoreRun(entries, suite, {ScoringTarget{"t:cpu", "cpu", "CPU"}}, nullptr);
  // The default lets the test pass whether scoreRun writes "standard" or leaves the key out; only
  // another tier fails.
  EXPECT_EQ(s.at("kestrum").get("tier", "standard"), Json("standard"));
  EXPECT_EQ(s.at("large_peak").at("cpu").at("tops"), Json(10.0));
  // The position matters because the golden files are compared as text.
  EXPECT_EQ(s.asObject().keys().back(), "large_peak");
}

// A rate of the wrong JSON type must stop scoring with an exception. It is not treated like a
// missing result, which would quietly lower the scores.
TEST(ScoreRun, ANonNumericRateIsATypeFailure) {
  ScoringSuite suite;
  suite.workloads = {ScoringWorkload{"n", 1e9, std::nullopt, true, false, false, true}};
  ks::JsonArray entries = {
      Json::object({{"workload", "n"}, {"target", "t:cpu"}, {"role", "cpu"},
                    {"stats", Json::object({{"ips", "fast"}})}})};
  EXPECT_THROW(ks::scoreRun(entries, suite, {ScoringTarget{"t:cpu", "cpu", "CPU"}}, nullptr), ks::JsonTypeError);
}

// A null scores block and one without targets both give an empty list, so callers can pass what a
// run without results produced. Each listed item is the target id, a space and the workload id.
TEST(ScreenedOutliers, ListsMarkedWorkloads) {
  EXPECT_TRUE(ks::screenedOutliers(nullptr).empty());
  EXPECT_TRUE(ks::screenedOutliers(Json::object({{"peak", Json::object()}})).empty());
  // The list holds exactly one item: mobilenet is the workload whose screened_outlier is true in
  // the edge cases above, and resnet50, which lacks the key, must not appear.
  EXPECT_EQ(ks::screenedOutliers(scoresOf("laptop")), std::vector<std::string>{"onnxruntime:cuda-gpu mobilenet"});
}

// Scores the laptop input through ks::Suite and ks::Target instead of the plain scoring types. The
// expected text is the one the golden test uses, so both ways into scoreRun must give the same
// bytes.
TEST(ScoreRun, FromThePackModel) {
  Json in = scoringFixture("laptop.input.json");
  ks::Suite suite;
  for (const Json& w : in.at("suite").at("workloads").asArray()) {
    // A new object for each pass, because the suite stores the pointer; one shared object would
    // leave every slot showing the last workload.
    auto work = std::make_shared<ks::Workload>();
    work->id = w.at("id").asString();
    // Null leaves the field untouched, so "not stated" stays different from zero. The same holds
    // for tokens.
    if (!w.at("flops").isNull()) work->flops = w.at("flops").asDouble();
    if (!w.at("tokens").isNull()) work->tokensPerInference = w.at("tokens").asInt();
    work->scored = w.at("scored").asBool();
    // The fixture's flags become strings in this model. A false flag leaves kind or tier at its
    // default, which has to count as not peak or not large.
    if (w.at("peak").asBool()) work->kind = "peak";
    if (w.at("large").asBool()) work->tier = "large";
    // An EvalSpec with nothing filled in is enough: its presence alone has to carry has_eval.
    if (w.at("has_eval").asBool()) work->eval = ks::EvalSpec{};
    suite.workloads.push_back(work);
  }
  std::vector<ks::Target> targets;
  for (const Json& t : in.at("targets").asArray()) {
    const std::string id = t.at("id").asString();
    ks::Target target;
    // Splits at the first colon: "onnxruntime:cuda-gpu" gives backend "onnxruntime" and key
    // "cuda-gpu". The ids in the expected text have the joined form, so the two parts must add up
    // to the original. Without a colon both parts would be the whole id, as npos + 1 wraps to 0.
    target.backend = id.substr(0, id.find(':'));
    target.key = id.substr(id.find(':') + 1);
    target.role = t.at("role").asString();
    target.name = t.at("name").asString();
    targets.push_back(target);
  }
  EXPECT_EQ(ks::pyJsonDumps(ks::scoreRun(in.at("entries").asArray(), suite, targets, in.at("marketed")), 1),
            scoringFixtureText("laptop.scores.json"));
}
