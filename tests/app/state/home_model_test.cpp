// The home model: rows and units of a plan, the ready text, landed results with their beats, the
// ghost of the previous run, and the text functions.
#include <gtest/gtest.h>

#include <fstream>

#include "app/state/app_env.h"
#include "app/state/home_model.h"
#include "app/state/state_colors.h"
#include "app/state/stores.h"
#include "core/worker/worker_test_util.h"
#include "tests/app/state/app_fixture.h"

namespace kst {
namespace {

namespace fs = std::filesystem;
using ks::Json;
using ks::JsonArray;
using namespace ks::app;

// Checks the home model by driving its notifier inside a container over a temporary folder, then
// comparing the published state and the beats it sends. Plans are lists of small step objects that
// go in through preview; results then go in through postResult, which ignores a row or unit
// outside the plan, so preview has to come first. The ghost of an earlier run comes from a history
// file written before the container exists. The text functions, the row and unit builders and the
// record cache are called directly.
Json step(std::string workload, std::string kind, std::string target, std::string role, std::string name = "") {
  Json s = Json::object({{"workload", workload}, {"kind", kind}, {"target", target}, {"role", role}});
  // The name stays out of the step when it is empty, so a row then takes the workload id as its
  // label, as in {"net", "net"}.
  if (!name.empty()) s.set("workload_name", name);
  return s;
}

// Member order matters here: the subscription is destroyed first, then the beats it writes to,
// then the container, and the folder last. The listener holds a pointer to the fixture, so a
// fixture must stay where it was built.
struct HomeFixture {
  ks::testing::TempDir temp;
  std::unique_ptr<ksui::Container> c;
  std::vector<Beat> beats;
  ksui::Subscription sub;
  explicit HomeFixture(const JsonArray& history = {}) {
    // The history has to be on disk before the container is made, because the model takes its
    // ghost and first telemetry line from it.
    if (!history.empty()) std::ofstream(temp.path() / "history_v2.json") << Json(history).dump();
    c = std::make_unique<ksui::Container>(std::vector<ksui::Override>{appEnvProvider.overrideWithValue(appEnvAt(temp.path()))});
    sub = home().listenBeats([this](const Beat& b) { beats.push_back(b); });
  }
  HomeModel& home() { return c->notifier(homeProvider); }
  const HomeState& state() { return c->read(homeProvider); }
};

TEST(HomeModel, RowsComeFromThePlanWithOnePeakRowFirst) {
  EXPECT_TRUE(rowsFromSteps({step("net", "network", "ort:cpu", "cpu")})[0] == (Row{"net", "net"}));
  // Both peak steps fold into one row with the id "peak", although their workload ids differ and
  // the plan begins with "net". The two "net" steps, one per target, also give a single row.
  const JsonArray plan = {step("net", "network", "ort:cpu", "cpu", "Net"), step("peak_fp32", "peak", "ort:cpu", "cpu"),
                          step("net", "network", "ort:gpu", "gpu", "Net"), step("peak_fp16", "peak", "ort:gpu", "gpu")};
  EXPECT_EQ(rowsFromSteps(plan), (std::vector<Row>{{"peak", "Peak (matrix)"}, {"net", "Net"}}));
  EXPECT_EQ(rowsFromSteps({step("peak_fp32", "peak", "ort:cpu", "cpu")}), (std::vector<Row>{{"peak", "Peak (matrix)"}}));
  EXPECT_EQ(unitsFromSteps({}).size(), 3u) << "the default units";
}

TEST(HomeModel, ReadyTexts) {
  HomeFixture f;
  f.home().preview({}, std::nullopt);
  EXPECT_EQ(f.state().readyText, "Ready  \xC2\xB7  no workload pack installed");
  // The second argument takes the place of the "no workload pack installed" text when the plan is
  // empty.
  f.home().preview({}, std::string("pack on its way"));
  EXPECT_EQ(f.state().readyText, "Ready  \xC2\xB7  pack on its way");
  f.home().preview({step("net", "network", "ort:cpu", "cpu")}, std::nullopt);
  EXPECT_EQ(f.state().readyText, "Ready  \xC2\xB7  1 workload  \xC2\xB7  score v3.3");
  EXPECT_TRUE(f.state().planned);
  EXPECT_FALSE(f.state().boxLine);
}

TEST(HomeModel, TheReadyTextCountsWorkloadsAndNamesEachGroupOfIdenticalCards) {
  // Cards made here share kind and model and differ in the number after "#", which is what makes
  // them identical cards and not one card seen twice.
  auto card = [](const std::string& workload, int n) {
    Json s = step(workload, "network", "ort:gpu" + std::to_string(n), "gpu");
    s.set("device", Json::object({{"kind", "dgpu"}, {"model", "NVIDIA A"}, {"id", "pci-10de-1#" + std::to_string(n)}}));
    return s;
  };
  HomeFixture f;
  // Four steps give 2 workloads, since "net" counts once over its three targets. The three card
  // steps name two devices, hence 2 × A, with the maker's name left off the model.
  f.home().preview({card("net", 1), card("net", 2), card("other", 1), step("net", "network", "ort:cpu", "cpu")}, std::nullopt);
  EXPECT_EQ(f.state().readyText, "Ready  \xC2\xB7  2 workloads  \xC2\xB7  2 \xC3\x97 A  \xC2\xB7  score v3.3");
  EXPECT_TRUE(f.state().boxLine) << "a plan with identical cards keeps a box-note line";
}

TEST(HomeModel, TheLastRunTextNamesTheScoreAQuickRunAndTheDate) {
  // python3 -c "print(f'{7.25:.1f}')" -> 7.2
  struct Case {
    bool quick;
    std::optional<double> score;
    const char* date;
    const char* text;
  };
  const Case cases[] = {
      {true, 7.25, "Nov 04", "Kestrum 7.2 TOPS  \xC2\xB7  quick run  \xC2\xB7  Nov 04"},
      {false, 7.25, "", "Kestrum 7.2 TOPS"},
      {false, std::nullopt, "Nov 04", "no runs yet"},
  };
  for (const Case& c : cases) {
    Ghost g;
    // The ghost has a value in every case, so "no runs yet" in the last case comes from the
    // missing score and not from an empty ghost. 7.25 is exact in binary, so it is a true tie and
    // rounds to the even digit, 7.2.
    g.values.set({"net", "cpu"}, 1.0);
    g.quick = c.quick;
    g.score = c.score;
    g.date = c.date;
    EXPECT_EQ(lastRunText(g), c.text);
  }
}

TEST(HomeModel, ResultsKeepTheBestPerCellAndBeatOnlyOnARise) {
  HomeFixture f;
  f.home().preview({step("net", "network", "ort:cpu", "cpu"), step("net", "network", "ort:gpu", "gpu")}, std::nullopt);
  // Drops whatever preview sent, so the counts below are for results alone.
  f.beats.clear();
  f.home().postResult("net", "cpu", 2.0, std::string("fp32"), "ort:cpu@a");
  ASSERT_EQ(f.beats.size(), 2u);
  // A first value with no ghost to beat gives the smaller burst of 9; beating a ghost gives 16.
  EXPECT_EQ(std::get<BurstBeat>(f.beats[0]).count, 9);
  EXPECT_EQ(std::get<FlashBeat>(f.beats[1]).key, "val:net:cpu");
  f.home().postResult("net", "cpu", 2.0, std::string("fp32"), "ort:cpu@a");
  // The cell keeps its variants apart by the last argument: "@b" at 1.0 stays below "@a" at 2.0,
  // so the shown value does not move.
  f.home().postResult("net", "cpu", 1.0, std::string("int8"), "ort:cpu@b");
  EXPECT_EQ(f.beats.size(), 2u) << "the same value again, or a lower variant, sends nothing";
  EXPECT_EQ(f.state().valueText({"net", "cpu"}), "2.00");
  f.home().postResult("net", "gpu", 2.0, std::string("int8"), "ort:gpu@b");
  EXPECT_EQ(*f.state().best.find("net"), "cpu") << "ties keep the first unit in stats order";
  // The text names int8, while the fp32 value above is written without its precision.
  EXPECT_EQ(f.state().valueText({"net", "gpu"}), "2.00 int8");
  // A cell can fall: "@a" goes from 2.0 to 1.5 and is still above the 1.0 of "@b", so 1.50 is
  // shown.
  f.home().postResult("net", "cpu", 1.5, std::string("fp32"), "ort:cpu@a");
  EXPECT_EQ(f.state().valueText({"net", "cpu"}), "1.50") << "a later result of the same variant replaces it";
  const size_t before = f.beats.size();
  f.home().postResult("net", "npu", 9.0, std::nullopt, "x@y");
  f.home().postResult("other", "cpu", 9.0, std::nullopt, "x@y");
  f.home().postResult("net", "cpu", std::nullopt, std::nullopt, "x@z");
  EXPECT_EQ(f.beats.size(), before) << "unknown unit, unknown row, no TOPS: ignored";
}

TEST(HomeModel, ABetterVariantThatBeatsTheGhostBurstsFlashesAndFlashesTheGhost) {
  ks::testing::TempDir records;
  const fs::path rec = records.path() / "r.json";
  // The history row names this record by its full path, so it can lie outside the data folder. Its
  // 1.5 TOPS for net on the CPU becomes the ghost value to beat.
  std::ofstream(rec) << R"({"entries": [{"workload": "net", "kind": "network", "role": "cpu", "target": "ort:cpu",
                              "stats": {"tops": 1.5}}], "targets": []})";
  HomeFixture f({Json::object({{"id", "a"}, {"path", rec.string()}, {"score", 3.25}, {"score_version", "3.3"},
                               {"created", "2026-11-04T10:22:00"}, {"quick", false}})});
  EXPECT_TRUE(f.state().showGhost);
  // The score 3.25 is another exact tie and is written as 3.2.
  EXPECT_EQ(f.state().telemetry, std::vector<std::string>{"Kestrum 3.2 TOPS  \xC2\xB7  Nov 04"});
  f.home().preview({step("net", "network", "ort:cpu", "cpu")}, std::nullopt);
  f.beats.clear();
  // 2.0 is above the ghost's 1.5, so a third beat follows the usual burst and value flash. Their
  // order is part of the check.
  f.home().postResult("net", "cpu", 2.0, std::string("fp32"), "ort:cpu@a");
  ASSERT_EQ(f.beats.size(), 3u);
  EXPECT_EQ(std::get<BurstBeat>(f.beats[0]).count, 16);
  EXPECT_DOUBLE_EQ(std::get<BurstBeat>(f.beats[0]).speed, 0.8);
  EXPECT_EQ(std::get<FlashBeat>(f.beats[1]).key, "val:net:cpu");
  EXPECT_EQ(std::get<FlashBeat>(f.beats[2]).key, "ghost:net:cpu");
  EXPECT_EQ(std::get<FlashBeat>(f.beats[2]).from, unitColor("cpu"));
}

TEST(HomeModel, TheGhostCaptionNamesTheRunItsScoreAndDate) {
  // Scores as Python writes them: python3 -c "print(f'{12.34:.1f}', f'{12.25:.1f}')" -> 12.3 12.2
  struct Case { bool quick; std::optional<double> score; const char* date; const char* caption; };
  // Each missing part leaves out its separator too, so a ghost with neither score nor date is just
  // "prev run".
  const Case cases[] = {
      {true, 12.34, "Nov 04", "prev quick run  \xC2\xB7  Kestrum 12.3 TOPS  \xC2\xB7  Nov 04"},
      {false, std::nullopt, "", "prev run"},
      {false, 12.25, "", "prev run  \xC2\xB7  Kestrum 12.2 TOPS"},
      {true, std::nullopt, "Dec 31", "prev quick run  \xC2\xB7  Dec 31"},
  };
  for (const Case& c : cases) {
    Ghost g;
    g.quick = c.quick;
    g.score = c.score;
    g.date = c.date;
    EXPECT_EQ(g.caption(), c.caption);
    // Only values count here: a ghost with a score and a date but no cell is still empty.
    EXPECT_TRUE(g.isEmpty()) << "no values";
    g.values.set({"net", "cpu"}, 1.0);
    EXPECT_FALSE(g.isEmpty());
  }
}

TEST(HomeModel, CopyWithClearsOnlyWhatIsGivenAsCleared) {
  HomeState s;
  s.progressText = "x";
  s.reportPath = "r";
  // A field left out of the change keeps its value, so setting one back to nothing needs the
  // explicit cleared marker.
  HomeState t = s.copyWith({.progressText = cleared<std::string>()});
  EXPECT_FALSE(t.progressText);
  EXPECT_EQ(t.reportPath, std::optional<std::string>("r"));
  EXPECT_EQ(s.copyWith({}).progressText, std::optional<std::string>("x"));
}

// The name belongs to the lines it came with: later lines given alone (the settled score) drop it.
TEST(HomeModel, TelemetryLinesGivenWithoutTheirNameDropTheOldOne) {
  HomeState s = HomeState{}.copyWith({.telemetry = std::vector<std::string>{"Net \xC2\xB7 CPU  1.00 TOPS"},
                                      .telemetryName = std::string("Net")});
  EXPECT_EQ(s.telemetryName, "Net");
  // A change that gives no telemetry leaves both the lines and their name alone.
  EXPECT_EQ(s.copyWith({.lastTitle = std::string("LAST RUN")}).telemetryName, "Net");
  EXPECT_EQ(s.copyWith({.telemetry = std::vector<std::string>{"Kestrum  1.0 TOPS"}}).telemetryName, "");
}

TEST(HomeModel, TextFunctions) {
  EXPECT_EQ(lastRunText(Ghost{}), "no runs yet");
  EXPECT_EQ(shortDate(Json("2026-11-04T10:22:00")), "Nov 04");
  // A date without its day gives an empty text, and so does month 13 below; callers get no error.
  EXPECT_EQ(shortDate(Json("2026-11")), "");
  EXPECT_EQ(shortDate(Json("2026-13-04T10:22:00")), "");
  // The first name loses the bracketed part, the second also the maker and product line. A name
  // with neither, such as "AMD X", comes back twice unchanged.
  EXPECT_EQ(shortTargetName("NVIDIA GeForce RTX 4090 (CUDA)"), (std::pair<std::string, std::string>{"NVIDIA GeForce RTX 4090", "RTX 4090"}));
  EXPECT_EQ(shortTargetName("AMD X"), (std::pair<std::string, std::string>{"AMD X", "AMD X"}));
  // Candidates run from longest to shortest by dropping segments from the end, and stop at one
  // segment when there are any.
  EXPECT_EQ(segmentCandidates("H", {"a", "b"}), (std::vector<std::string>{"H  a  \xC2\xB7  b", "H  a"}));
  EXPECT_EQ(segmentCandidates("H", {}), std::vector<std::string>{"H"});
}

TEST(HomeModel, TheRecordCacheHoldsFourAndEvictsTheFirstRead) {
  ks::testing::TempDir t;
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) {
    paths.push_back((t.path() / ("r" + std::to_string(i) + ".json")).string());
    std::ofstream(paths.back()) << R"({"n": )" << i << "}";
  }
  // Fills the cache to its four entries, with the first file as the oldest.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(_cachedRecord(paths[i]));
  // Rewrite the first file with the same modification time: a cache hit would still give the old text.
  const auto mtime = fs::last_write_time(paths[0]);
  std::ofstream(paths[0]) << R"({"n": 100})";
  fs::last_write_time(paths[0], mtime);
  EXPECT_EQ(_cachedRecord(paths[0])->get("n"), Json(int64_t(0))) << "read again since: a hit that does not move it";
  // Eviction goes by insertion and not by last use: the first file was read a moment ago and still
  // leaves.
  ASSERT_TRUE(_cachedRecord(paths[4]));  // the fifth evicts the first inserted
  // 100 can only come from the disk, which proves the entry was gone.
  EXPECT_EQ(_cachedRecord(paths[0])->get("n"), Json(int64_t(100)));
  EXPECT_FALSE(_cachedRecord((t.path() / "missing.json").string()));
  std::ofstream(t.path() / "bad.json") << "{not json";
  // A file that exists but does not parse gives an empty object, while a missing file gives null.
  EXPECT_EQ(*_cachedRecord((t.path() / "bad.json").string()), Json::object());
}

}  // namespace
}  // namespace kst
