// The Reports panel in the real program under Xvfb: the saved runs with their lines, and a click that
// opens the report through the desktop's opener (a stand-in xdg-open on PATH records what it got).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "core/json/json.h"
#include "tests/cli/cli_process.h"
#include "tests/ui/xvfb/x_session.h"

namespace kst {
namespace {

namespace fs = std::filesystem;
using ks::Json;

// A route still fading in carries its opacity, so one such node means the dump came too early.
// With no route open this is true as well, which is why the callers also ask for a node of the
// panel.
bool still(const Json& d) {
  for (const Json& n : d.at("nodes").asArray())
    if (n.get("label").isString() && n.get("label").asString().rfind("route:", 0) == 0 && n.contains("opacity"))
      return false;
  return true;
}

// A file that does not exist yet gives an empty list, so a test can poll the opener's record
// before the opener has run.
std::vector<std::string> linesOf(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// One X server serves the whole suite, while each test has its own folder and program. SetUp only
// lays out files; a test adds its history before it calls start, so the program finds it there.
class ReportsXvfb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x_ = new XServer(); }
  static void TearDownTestSuite() { delete x_; }
  static XServer* x_;

  void SetUp() override {
    dir = freshDir("reports-xvfb");
    data = dir / "data";
    fs::create_directories(data / "reports");
    fs::create_directories(dir / "bin");
    std::ofstream(data / "settings.json") << R"({"terms_accepted": "2026-11-04", "share_results": false})";
    const fs::path opener = dir / "bin" / "xdg-open";
    // Each call appends its first argument as one line, so the number of lines counts the opens
    // and their order is that of the clicks.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir / "opened.txt").string() << "'\n";
    chmod(opener.c_str(), 0755);
  }
  void TearDown() override {
    app.reset();
    fs::remove_all(dir);
  }
  void start() {
    app = std::make_unique<AppUnderTest>(*x_, std::vector<std::string>{},
                                         std::map<std::string, std::string>{
                                             {"KESTRUM_DATA", data.string()},
                                             {"KESTRUM_NO_BROWSER", "1"},
                                             {"PATH", (dir / "bin").string() + ":" + getenv("PATH")}});
    app->waitForDump([](const Json& d) { return AppUnderTest::has(d, "home-scroll"); }, "the home screen");
    app->moveTo("home-scroll");
    app->key("ctrl+l");
  }
  fs::path dir, data;
  std::unique_ptr<AppUnderTest> app;
};
XServer* ReportsXvfb::x_ = nullptr;

// The three records are three cases: one with its HTML report already in the folder, one with only
// a result file to render a report from, and one whose result file is missing and which must not
// be listed.
TEST_F(ReportsXvfb, SavedRunsAreListedAndAClickOpensTheReport) {
  const fs::path record = fs::path(KS_SOURCE_DIR) / "tests/fixtures/report/cards.json";
  auto row = [](const std::string& id, const std::string& created, Json score, bool quick) {
    return Json::object({{"id", id}, {"created", created}, {"score", score}, {"score_role", "gpu"},
                         {"score_precision", "fp16"}, {"score_version", "3.3"}, {"quick", quick}});
  };
  Json rendered = row("cccccccc-3333", "2026-11-06T09:30:00", Json(7.25), true);
  rendered.set("path", record.string());
  Json gone = row("bbbbbbbb-2222", "2026-11-05T08:00:00", Json(), false);
  gone.set("path", (dir / "missing.json").string());
  std::ofstream(data / "history_v2.json")
      << Json(ks::JsonArray{row("aaaaaaaa-1111", "2026-11-04T10:22:00", Json(12.34), false), gone, rendered}).dump();
  // The name joins the record's time and the first eight characters of its id: 2026-11-04T10:22:00
  // and aaaaaaaa-1111 give 20261104-102200_aaaaaaaa.
  const fs::path report = data / "reports" / "20261104-102200_aaaaaaaa.html";
  std::ofstream(report) << "<html></html>";
  start();

  Json d = app->waitForDump([](const Json& j) { return AppUnderTest::has(j, "report-aaaaaaaa-1111") && still(j); },
                            "the reports panel");
  const std::string dot = "  \xC2\xB7  ";
  EXPECT_EQ(AppUnderTest::node(d, "report-aaaaaaaa-1111")->get("text"), Json("Nov 04 10:22" + dot + "Kestrum 12.3 TOPS GPU FP16"));
  // 7.25 is exact in binary, so one decimal is a true tie, and the text expects the even digit:
  // 7.2, not 7.3.
  EXPECT_EQ(AppUnderTest::node(d, "report-cccccccc-3333")->get("text"),
            Json("Nov 06 09:30" + dot + "Kestrum 7.2 TOPS GPU FP16" + dot + "quick"));
  EXPECT_FALSE(AppUnderTest::has(d, "report-bbbbbbbb-2222"));
  const Json* newest = AppUnderTest::node(d, "report-cccccccc-3333");
  const Json* oldest = AppUnderTest::node(d, "report-aaaaaaaa-1111");
  EXPECT_LT(newest->at("rect")[1].asDouble(), oldest->at("rect")[1].asDouble()) << "newest first";
  app->screenshot("reports-rows");

  app->click("report-aaaaaaaa-1111");
  // The dump is ignored; the wait serves to poll the opener's record, which another process writes
  // some time after the click.
  app->waitForDump([&](const Json&) { return linesOf(dir / "opened.txt").size() == 1; }, "the opener called");
  EXPECT_EQ(linesOf(dir / "opened.txt")[0], "file://" + report.string());
  app->click("report-cccccccc-3333");
  app->waitForDump([&](const Json&) { return linesOf(dir / "opened.txt").size() == 2; }, "the rendered report opened");
  const std::string second = linesOf(dir / "opened.txt")[1];
  EXPECT_TRUE(second.ends_with("_cccccccc.html")) << second;
  EXPECT_TRUE(fs::exists(second.substr(std::string("file://").size())));
  EXPECT_EQ(app->dump().get("routes"), Json(1)) << "the panel stays open";
}

TEST_F(ReportsXvfb, WithoutRunsThePanelSaysSo) {
  start();
  Json d = app->waitForDump([](const Json& j) { return AppUnderTest::has(j, "reports-none") && still(j); },
                            "the empty reports panel");
  EXPECT_EQ(AppUnderTest::node(d, "reports-none")->get("text"), Json("no recorded runs yet"));
  app->screenshot("reports-none");
  app->click("reports-close");
  app->waitForDump([](const Json& j) { return j.get("routes") == Json(0); }, "closed");
}

}  // namespace
}  // namespace kst
