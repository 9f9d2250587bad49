/*
 * Builds a run record from fixed parts and follows it through JSON text, the summary row, saving,
 * loading and the history, then checks the id and time helpers. Local times depend on the process
 * time zone, so a test that compares them holds a TzScope while it builds, saves or formats. Files
 * go into a TempDir of the test's own, so a file's absence there proves that nothing was written.
 */
#include "core/results/record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/py_json.h"
#include "core/model/target.h"
#include "core/results/history.h"
#include "core/results/identifiers.h"
#include "core/results/json_safe.h"
#include "tests/core/results/temp_dir.h"
#include "tests/core/results/tz_scope.h"

using ks::Json;
using ks::WallTime;
using ks::test::TempDir;
using ks::test::TzScope;

namespace {

// 2026-12-20 04:09:19 UTC.
WallTime at(int64_t micros = 0) { return WallTime(std::chrono::microseconds(1797739759LL * 1000000 + micros)); }

// Describes a complete run of 2.675 s. Each call returns a fresh value, so a test can change one
// field before building without touching the others. The `_raw` key in the stats gives the
// cleaning something to drop when the record is saved.
ks::RecordParts parts() {
  ks::RecordParts p;
  p.config = Json::object({{"mode", "benchmark"}, {"quick", false}});
  p.entries = {Json::object({{"workload", "w"}, {"stats", Json::object({{"ips", 1.5}, {"_raw", 1}})}})};
  p.start = at();
  p.end = at(2675000);
  p.machineId = "0123456789abcdef0123456789abcdef";
  p.runtimes = Json::object({{"onnxruntime", Json::object({{"version", "1.31.1"}})}});
  p.scores = Json::object({{"kestrum", nullptr}});
  p.suiteName = "kestrum-default";
  p.suiteVersion = "7";
  p.system = Json::object({{"os", "Linux"}, {"cpu", "Ryzen"}});
  ks::Target cpu;
  cpu.backend = "onnxruntime";
  cpu.key = "cpu";
  cpu.role = "cpu";
  cpu.name = "CPU";
  cpu.vendor = "AMD";
  cpu.device = ks::TargetDevice{"cpu", "Ryzen", "cpu"};
  p.targets = {ks::recordTarget(cpu)};
  return p;
}

}  // namespace

TEST(BuildRecord, KeysValuesAndRounding) {
  TzScope tz("CET-1");
  Json r = ks::buildRecord(parts());
  // The keys are compared as a vector, so their order is checked as well as their presence.
  EXPECT_EQ(r.asObject().keys(),
            (std::vector<std::string>{"schema", "id", "app_version", "score_version", "machine_id", "suite", "created",
                                      "duration_s", "stopped", "system", "runtimes", "config", "targets", "entries",
                                      "scores"}));
  EXPECT_EQ(r.at("schema"), Json("kestrum.result/4"));
  EXPECT_EQ(r.at("app_version"), Json("3.3.0"));
  EXPECT_EQ(r.at("score_version"), Json("3.3"));
  EXPECT_TRUE(ks::isRecordId(r.at("id").asString()));
  EXPECT_EQ(r.at("suite"), Json::object({{"id", "kestrum-default"}, {"version", "7"}}));
  EXPECT_EQ(r.at("created"), Json("2026-12-20T05:09:21+01:00"));  // the end: start + 2.675 s
  // 2.675 has no exact binary form; the nearest double lies just below it, which is why the result
  // is 2.67 and not 2.68.
  EXPECT_EQ(r.at("duration_s"), Json(2.67));  // Python: round(2.675, 2) == 2.67
  // The id joins the target's backend and key with a colon.
  EXPECT_EQ(r.at("targets")[0].at("id"), Json("onnxruntime:cpu"));
  EXPECT_EQ(r.at("targets")[0], Json::parse(R"({"id": "onnxruntime:cpu", "backend": "onnxruntime", "role": "cpu",
    "name": "CPU", "vendor": "AMD", "device": {"kind": "cpu", "model": "Ryzen", "id": "cpu"}})"));

  ks::RecordParts half = parts();
  // Unlike 2.675, 0.125 s is exact in binary and so a true tie between 0.12 and 0.13; the even
  // digit wins.
  half.end = at(125000);
  EXPECT_EQ(ks::buildRecord(half).at("duration_s"), Json(0.12));  // round(0.125, 2): half to even
}

TEST(BuildRecord, ToJsonIsTheCleanCopyWithIndentOne) {
  Json r = Json::object({{"a", std::numeric_limits<double>::quiet_NaN()},
                         {"_hidden", 1},
                         {"b", Json::array({Json::object({{"_x", 1}, {"y", -INFINITY}})})}});
  // NaN and infinity have no JSON form and come out as null. Keys with a leading underscore vanish
  // both at the top and in the object inside the array.
  EXPECT_EQ(ks::toJson(r), "{\n \"a\": null,\n \"b\": [\n  {\n   \"y\": null\n  }\n ]\n}");
}

TEST(Summarize, RowKeysAndMissingParts) {
  Json record = Json::parse(R"({
    "id": "6f1c1d2e-0000-4000-8000-000000000001", "comparable": [], "pack_verified": true,
    "created": "2026-12-20T05:09:19+01:00", "score_version": "3.3", "system": {"cpu": "Ryzen 9"},
    "config": {"quick": null},
    "scores": {
      "kestrum": {"tops": 72.0, "role": "gpu", "target": "cublaslt:gpu-0", "precision": "fp16", "stable": true,
                  "tier": "large"},
      "peak": {"gpu": {"tops": 50.0}, "cpu": {"tops": 1.5}},
      "delivered": {"cpu": {"tops": 0.25}},
      "targets": {"onnxruntime:cpu": {"peak": {"tops": 1.5}}, "cublaslt:gpu-0": {"peak": null}}}})");
  Json row = ks::summarize(record, "/data/results/x.json");
  // Both sides are dumped to text, so key order counts too. The empty `comparable` list becomes
  // false, while a null `quick` stays null. Roles absent from `peak` or `delivered` give null, and
  // each target is reduced to its peak tops: 1.5 for the cpu, null where the peak itself is null.
  EXPECT_EQ(ks::pyJsonDumps(row), ks::pyJsonDumps(Json::parse(R"({
    "id": "6f1c1d2e-0000-4000-8000-000000000001", "comparable": false, "pack_verified": true, "stable": true,
    "created": "2026-12-20T05:09:19+01:00", "score_version": "3.3", "chip": "Ryzen 9", "quick": null,
    "score": 72.0, "score_role": "gpu", "score_target": "cublaslt:gpu-0", "score_tier": "large",
    "score_precision": "fp16", "npu_peak": null, "gpu_peak": 50.0, "cpu_peak": 1.5, "npu": null, "gpu": null,
    "cpu": 0.25, "targets": {"onnxruntime:cpu": 1.5, "cublaslt:gpu-0": null}, "path": "/data/results/x.json"})")));

  // With no config at all `quick` is false, not null as above, and `score_tier` is left out
  // instead of being set to null.
  Json bare = ks::summarize(Json::object({{"id", "x"}, {"scores", nullptr}}), "p");
  EXPECT_EQ(bare.at("quick"), Json(false));
  EXPECT_FALSE(bare.contains("score_tier"));
  EXPECT_EQ(bare.at("score"), Json());
  EXPECT_EQ(bare.at("targets"), Json::object());
  // Null scores are accepted as missing, but scores of the wrong type throw.
  EXPECT_THROW(ks::summarize(Json::object({{"scores", Json::array()}}), "p"), ks::JsonTypeError);
}

TEST(SaveRecord, FileNamedBySaveTimeAndId) {
  TzScope tz("CET-1");
  TempDir dir;
  Json record = ks::buildRecord(parts());
  ks::SaveOptions o;
  // 04:09:19 UTC plus one hour is 06:09:19 in this zone, because the POSIX text CET-1 means one
  // hour ahead of UTC. That gives the 060919 in the file name, while `created` keeps 05:09:21.
  o.now = at(3600LL * 1000000);  // an hour after the run ended
  ks::SavedRecord saved = ks::saveRecord(record, dir.path(), true, o);
  const std::string id8 = record.at("id").asString().substr(0, 8);
  EXPECT_EQ(saved.path, dir / "results" / ("20261220-060919_" + id8 + ".json"));
  EXPECT_EQ(ks::test::readFile(saved.path), ks::toJson(record));
  EXPECT_FALSE(saved.historyFailed);
  // The loaded record equals the cleaned copy, not the one in memory, since `_raw` never reached
  // the file.
  EXPECT_EQ(ks::loadRecord(saved.path), ks::clean(record));
  ks::JsonArray history = ks::loadHistory(dir.path());
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].at("path"), Json(saved.path.string()));
  EXPECT_EQ(history[0].at("created"), Json("2026-12-20T05:09:21+01:00"));  // the run's end, not the save
}

// The third argument of saveRecord decides about the history: with false the record file is still
// written, but no history file appears.
TEST(SaveRecord, DiagnosticsRunGetsNoHistoryRow) {
  TempDir dir;
  ks::SavedRecord saved = ks::saveRecord(ks::buildRecord(parts()), dir.path(), false);
  EXPECT_TRUE(std::filesystem::exists(saved.path));
  EXPECT_FALSE(std::filesystem::exists(dir / "history_v2.json"));
}

// The start of the id becomes part of the file name, so anything but the exact lower-case form is
// refused. The list covers path pieces, an empty text, a number, null, upper-case digits and a
// slash in place of a hyphen.
TEST(SaveRecord, RefusesIdsThatAreNotRecordIds) {
  TempDir dir;
  for (Json id : {Json("../../../etc/cron.d/x"), Json("a/b"), Json(".."), Json(""), Json(42), Json(),
                  Json("6F1C1D2E-0000-4000-8000-000000000001"), Json("6f1c1d2e/0000-4000-8000-000000000001")}) {
    Json record = ks::buildRecord(parts());
    record.set("id", id);
    EXPECT_THROW(ks::saveRecord(record, dir.path(), true), std::invalid_argument) << id.dump();
  }
  // The id is checked before anything is created: after all the refusals not even the results
  // folder exists.
  EXPECT_FALSE(std::filesystem::exists(dir / "results"));
  EXPECT_FALSE(std::filesystem::exists(dir / "history_v2.json"));
}

TEST(LoadRecord, FailuresNameTheFile) {
  TempDir dir;
  ks::test::writeFile(dir / "bad.json", "{");
  ks::test::writeFile(dir / "list.json", "[]");
  // The three files fail at different stages: one cannot be opened, one is not valid JSON, and one
  // is valid JSON but an array instead of an object. Each error must carry the file name.
  for (const char* name : {"missing.json", "bad.json", "list.json"}) {
    try {
      ks::loadRecord(dir / name);
      ADD_FAILURE() << name;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
}

TEST(Identifiers, Uuid4FormAndLocalTimes) {
  for (int i = 0; i < 50; ++i) {
    const std::string id = ks::uuid4();
    ASSERT_TRUE(ks::isRecordId(id)) << id;
    // Character 14 is the version digit. Character 19 holds the variant, whose two top bits are
    // 10, which leaves 8, 9, a and b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  }
  struct Case {
    const char* tz;
    const char* stamp;
    const char* local;
  };
  // POSIX zone texts count westwards, so `<-03>3` is three hours behind UTC and turns 04:09 into
  // 01:09, while -5:30 is ahead and gives 09:39.
  for (const Case& c : {Case{"UTC0", "20261220-040919", "2026-12-20T04:09:19+00:00"},
                        Case{"<-03>3", "20261220-010919", "2026-12-20T01:09:19-03:00"},
                        Case{"<+0530>-5:30", "20261220-093919", "2026-12-20T09:39:19+05:30"}}) {
    TzScope tz(c.tz);
    // One microsecond short of the next second still prints 19: the fraction is cut off, not
    // rounded.
    EXPECT_EQ(ks::fileStamp(at(999999)), c.stamp) << c.tz;
    EXPECT_EQ(ks::localTimestamp(at(999999)), c.local) << c.tz;
  }
  // Pads to two digits but does not shorten a wider number.
  EXPECT_EQ(ks::_two(7), "07");
  EXPECT_EQ(ks::_two(123), "123");
}
