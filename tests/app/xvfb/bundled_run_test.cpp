// A quick run of the bundled pack on the home screen under Xvfb, with the pack and the window a user
// gets: every chart row reads its whole name, every result line keeps its unit, precision and figure
// and names its workload, and the LM's 8-bit variant agrees with its reference on the main input.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "tests/cli/cli_process.h"
#include "tests/ui/xvfb/x_session.h"

namespace kst {
namespace {

namespace fs = std::filesystem;
using ks::Json;

const fs::path kBundled = fs::path(KS_BIN_DIR) / ".." / "share" / "kestrum" / "workloads";

// The labels of the chart's rows in the dump, in order.
std::vector<std::string> rowLabels(const Json& dump) {
  std::vector<std::string> out;
  for (const Json& n : dump.at("nodes").asArray())
    if (n.get("key").isString() && n.get("key").asString().rfind("row-label:", 0) == 0)
      out.push_back(n.get("label").asString());
  return out;
}

// Every result line the telemetry showed: the lines of landed entries, "<name> · <unit> ...".
std::vector<std::string> resultLines(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const Json& e : events)
    if (e.get("event") == Json("text") && e.get("key") == Json("telemetry")) {
      const std::string text = e.get("text").asString();
      if (text.find(" \xC2\xB7 ") != std::string::npos && text.rfind("Kestrum", 0) != 0) out.push_back(text);
    }
  return out;
}

const Json* entryOf(const Json& record, const std::string& workload, const std::string& precision) {
  for (const Json& e : record.at("entries").asArray())
    if (e.get("workload") == Json(workload) && e.get("precision") == Json(precision)) return &e;
  return nullptr;
}

class BundledRunXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kBundled / "manifest.json")) GTEST_SKIP() << "no bundled pack in this build";
    data_ = freshDir("bundled-run");
    env_ = {{"KESTRUM_DATA", data_.string()}, {"KESTRUM_QUICK", "1"}, {"KESTRUM_SECONDS", "0.2"},
            {"KESTRUM_NO_BROWSER", "1"}};
    ASSERT_EQ(runProgram({"--accept-terms", "devices"}, env_).code, 0);
  }
  void TearDown() override {
    std::error_code ec;
    if (!data_.empty()) fs::remove_all(data_, ec);
  }
  // The run from Enter to its settled score in the history: longer than one wait of the harness.
  Json runToTheEnd(AppUnderTest& app) {
    app.waitForStill([](const Json& d) {
      return textOf(d, "pill-label") == "Run Benchmark" && textOf(d, "progress-label").rfind("Ready", 0) == 0;
    }, "the idle home screen with its plan");
    app.moveTo("home-scroll");
    app.key("Return");
    app.waitForDump([](const Json& d) { return textOf(d, "telemetry").find(" TOPS") != std::string::npos; },
                    "the first result");
    app.screenshot("bundled_run_running");
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(8);  // a deadline for failing only
    while (textOf(app.dump(), "card-target-title") != "KESTRUM SCORE" && std::chrono::steady_clock::now() < until &&
           !app.process().wait(std::chrono::milliseconds(0)))
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return app.waitForStill([](const Json& d) {
      const Json* trend = AppUnderTest::node(d, "trend-strip");
      return textOf(d, "card-target-title") == "KESTRUM SCORE" && trend &&
             trend->get("label").asString().find("1 run") != std::string::npos;
    }, "the settled score in the history");
  }
  fs::path data_;
  std::map<std::string, std::string> env_;
  XServer x_;
};

TEST_F(BundledRunXvfb, EveryRowAndResultLineReadsWholeAndTheLmCheckAgrees) {
  AppUnderTest app(x_, {}, env_);
  const Json done = runToTheEnd(app);
  ASSERT_FALSE(done.isNull());
  app.screenshot("bundled_run_settled");

  const std::vector<std::string> rows = rowLabels(done);
  EXPECT_EQ(rows.size(), 7u) << "the peak row and six networks";
  EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()).size(), rows.size()) << ::testing::PrintToString(rows);
  for (const std::string& r : rows) EXPECT_EQ(r.find("\xE2\x80\xA6"), std::string::npos) << "a cut row label: " << r;

  const std::vector<std::string> lines = resultLines(app.events());
  const std::regex result("(.+) \xC2\xB7 \\S+ (fp32|fp16|a8w8)  \\d+\\.\\d\\d TOPS.*");
  std::set<std::string> named;
  for (const std::string& l : lines) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(l, m, result)) << "a result line without its unit, precision or figure: " << l;
    if (!m.empty()) named.insert(m[1]);
  }
  for (const std::string& r : rows) {
    if (r == "Peak (matrix)") continue;  // its lines name each peak test
    EXPECT_TRUE(named.count(r)) << "no result line names " << r << ": " << ::testing::PrintToString(lines);
  }

  const Json history = Json::parse(readFile(data_ / "history_v2.json"));
  ASSERT_EQ(history.size(), 1u);
  const Json record = Json::parse(readFile(history[0].at("path").asString()));
  for (const char* precision : {"fp32", "a8w8"}) {
    const Json* lm = entryOf(record, "tiny_lm", precision);
    ASSERT_NE(lm, nullptr) << precision;
    EXPECT_EQ(lm->at("stats").get("fidelity_task").dump(), Json::array({"argmax_agree", 1.0}).dump()) << precision;
  }
}

}  // namespace
}  // namespace kst
