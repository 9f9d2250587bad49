/*
 * Checks how a diagnostics run is derived from the last saved benchmark. The history file leads to
 * a record, the record's entries are reduced to the fastest passing variant per target and
 * network, and those choices become the variant filter of the run configuration. The tests take
 * these steps one by one, with records built in memory except where the history on disk is the
 * subject. Without a usable record the filter is left out.
 */
#include "core/config/diagnostics_config.h"

#include <gtest/gtest.h>

#include "core/json/py_json.h"
#include "tests/core/results/temp_dir.h"

namespace fs = std::filesystem;
using ks::Json;
using ks::test::TempDir;
using ks::test::writeFile;

namespace {

// An eligible CPU entry unless `extra` changes it.
Json entry(const char* target, const char* workload, const char* variant, double ips, const char* extra = "{}") {
  // Keys inside "stats" are merged one at a time, while other keys replace the whole value. An
  // extra of {"stats": {"gate_pass": false}} thus keeps the given ips and changes the gate alone.
  Json e = Json::object({{"workload", workload},
                         {"kind", "network"},
                         {"target", target},
                         {"role", "cpu"},
                         {"variant_id", variant},
                         {"stats", Json::object({{"ips", ips}, {"gate_pass", true}})}});
  // Held in a named variable so that the parsed object outlives the loop over its members.
  const Json changes = Json::parse(extra);
  for (const auto& [k, v] : changes.asObject()) {
    if (k == "stats")
      for (const auto& [sk, sv] : v.asObject()) e["stats"].set(sk, sv);
    else
      e.set(k, v);
  }
  return e;
}

// Wraps the entries in the smallest record fastestPassing accepts. The entry order is kept, since
// ties and the order of the result depend on it.
std::vector<std::string> pick(std::initializer_list<Json> entries) {
  Json record = Json::object({{"entries", Json(ks::JsonArray(entries))}});
  return ks::fastestPassing(&record);
}

}  // namespace

TEST(FastestPassing, ChoosesTheFastestEligibleVariantPerTargetAndNetwork) {
  using V = std::vector<std::string>;
  // 150 beats 120 although it comes second, so the choice goes by speed and not by position. The
  // result has the form target@variant.
  EXPECT_EQ(pick({entry("ort:cpu", "resnet50", "r.fp32", 120), entry("ort:cpu", "resnet50", "r.fp16", 150)}),
            V{"ort:cpu@r.fp16"});
  // On a tie at 150 the earlier entry stays, so a later one must be strictly faster to replace it.
  EXPECT_EQ(pick({entry("ort:cpu", "resnet50", "r.fp32", 150), entry("ort:cpu", "resnet50", "r.fp16", 150)}),
            V{"ort:cpu@r.fp32"});
  // Groups keep the order in which they first got a choice.
  EXPECT_EQ(pick({entry("ort:cpu", "bert", "b.fp32", 0, R"({"skipped": "known runtime abort"})"),
                  entry("ort:gpu", "resnet50", "r.fp32", 10, R"({"role": "gpu"})"),
                  entry("ort:cpu", "resnet50", "r.fp32", 40), entry("ort:cpu", "bert", "b.fp32", 5),
                  entry("ort:cpu", "resnet50", "r.int8", 90)}),
            (V{"ort:cpu@r.int8", "ort:cpu@b.fp32"}));  // the gpu entry has no residency
  // Failed gate but passing strict gate still counts; failing both does not.
  EXPECT_EQ(pick({entry("ort:cpu", "bert", "b.a", 50, R"({"stats": {"gate_pass": false}})"),
                  entry("ort:cpu", "bert", "b.b", 60,
                        R"({"stats": {"gate_pass": false, "gate_pass_strict": true}})")}),
            V{"ort:cpu@b.b"});
  // Peak tests never, whatever their kind says; other divisions do count.
  EXPECT_EQ(pick({entry("ort:cpu", "peak_gemm", "p.fp16", 900), entry("ort:cpu", "matmul", "m.fp16", 800,
                                                                      R"({"kind": "peak"})"),
                  entry("ort:cpu", "mobilenet", "m.opt", 70, R"({"division": "optimized"})")}),
            V{"ort:cpu@m.opt"});
  // A null record and an "entries" value that is not a list both give an empty result instead of
  // an error.
  EXPECT_TRUE(ks::fastestPassing(nullptr).empty());
  Json noEntries = Json::object({{"entries", "none"}});
  EXPECT_TRUE(ks::fastestPassing(&noEntries).empty());
}

TEST(LastBenchmarkRecord, NewestSavedBenchmarkFromTheHistory) {
  TempDir data;
  // At this point the folder holds neither a history nor results, which must read as no benchmark.
  EXPECT_EQ(ks::lastBenchmarkRecord(data.path()), std::nullopt);

  fs::create_directory(data / "results");
  // Returns the full path because the history rows refer to their records by path.
  auto save = [&](const std::string& name, const std::string& text) {
    writeFile(data / "results" / name, text);
    return (data / "results" / name).string();
  };
  const std::string older = save("a.json", R"({"id": "a", "config": {"mode": "benchmark"}})");
  // A record without a config still counts as a benchmark; it is the one expected below.
  const std::string noConfig = save("b.json", R"({"id": "b"})");
  const std::string diag = save("c.json", R"({"id": "c", "config": {"mode": "diagnostics"}})");
  const std::string broken = save("d.json", R"({"id": "d",)");
  const std::string list = save("e.json", "[]");
  // The newest row is last. Going back from the end, the row without a path, the numeric path, the
  // missing file, the list, the broken JSON and the diagnostics run are all passed over, and "b"
  // is reached before the older "a".
  Json rows = Json::array({Json::object({{"path", older}}), Json::object({{"path", noConfig}}),
                           Json::object({{"path", diag}}), Json::object({{"path", broken}}),
                           Json::object({{"path", list}}),
                           Json::object({{"path", (data / "results" / "gone.json").string()}}),
                           Json::object({{"path", 7}}), Json::object({{"id", "no path"}})});
  writeFile(data / "history_v2.json", ks::pyJsonDumps(rows, 1));
  std::optional<Json> got = ks::lastBenchmarkRecord(data.path());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->at("id"), Json("b"));

  // With only a diagnostics run in the history there is nothing to fall back on.
  writeFile(data / "history_v2.json", ks::pyJsonDumps(Json::array({Json::object({{"path", diag}})}), 1));
  EXPECT_EQ(ks::lastBenchmarkRecord(data.path()), std::nullopt);
}

TEST(DiagnosticsConfig, FromTheLastBenchmark) {
  // The fp16 entry at 150 wins over fp32 at 120, so it alone should appear in the variant filter.
  Json record = Json::object(
      {{"entries", Json::array({entry("ort:cpu", "resnet50", "r.fp32", 120), entry("ort:cpu", "resnet50", "r.fp16", 150)})}});
  // The backend list and the probe level are passed through as given, independent of what the
  // record holds.
  const ks::RunConfig deep = ks::diagnosticsConfig(&record, std::vector<std::string>{"onnxruntime"}, "deep");
  EXPECT_EQ(deep.variants, (std::vector<std::string>{"ort:cpu@r.fp16"}));
  EXPECT_EQ(deep.backends, (std::vector<std::string>{"onnxruntime"}));
  EXPECT_EQ(deep.measure.probes, "deep");

  // No saved benchmark: no filter, every variant once, no peak tests.
  const ks::RunConfig all = ks::diagnosticsConfig(nullptr, std::nullopt);
  // Starts from a default configuration, so the four assignments below are the only differences
  // allowed. The probe level was not passed in, so "standard" is also the default argument.
  ks::RunConfig expected;
  expected.measure.probes = "standard";
  expected.quick = true;
  expected.peak = false;
  expected.mode = "diagnostics";
  EXPECT_EQ(all, expected);
  // The comparison above cannot notice a changed default, because both sides would change
  // together. The written-out JSON pins the default values, the key order and number forms such as
  // 2.0.
  EXPECT_EQ(all.toJson().dump(),
            R"({"backends":null,"workloads":null,"roles":["cpu","gpu","npu"],"targets":null,)"
            R"("measure":{"min_seconds":2.0,"min_iters":30,"max_iters":20000,"warmup_iters":10,)"
            R"("probes":"standard","eval":true,"rotate_k":8},"quick":true,"isolation":"process",)"
            R"("extras":false,"repeats":5,"repeat_seconds":2.0,"network_seconds":1.0,"peak":false,)"
            R"("include_known_crashes":false,"variants":null,"mode":"diagnostics","ladder":"all",)"
            R"("large_peak":false})");
}
