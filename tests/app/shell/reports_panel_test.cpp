// The Reports panel off-screen inside the real shell over a temporary data folder: its lines newest
// first, links only where a report can be had, taps that open through the report opener and leave the
// panel open, the empty panel, the capped list and the keys.
#include "app/shell/reports_panel.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/shell/app_shell.h"
#include "app/state/app_env.h"
#include "app/ui/tokens.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/cli/cli_process.h"

namespace {

using namespace ks::app;
using ks::Json;
namespace fs = std::filesystem;

// Feeds the Reports panel a history file and checks the lines, links and opened paths that come of
// it. Each row is one recorded run, with a record path only when one is given; make writes the
// rows into a fresh data folder before the shell starts, and texts reads the open panel back in
// drawing order. A run is a link when its HTML report is on disk or its record can be rendered
// into one. The report opener is replaced, so a tap only notes the path it would have opened.
Json row(const std::string& id, const std::string& created, Json score, std::optional<fs::path> record = {}) {
  Json r = Json::object({{"id", id}, {"created", created}, {"score", score}, {"score_role", "gpu"},
                         {"score_precision", "fp16"}, {"score_version", "3.3"}, {"quick", false}});
  if (record) r.set("path", record->string());
  return r;
}

class ReportsPanelTest : public ::testing::Test, protected kst::ShellRig {
 protected:
  void make(const ks::JsonArray& history) {
    const AppEnv env = freshData("reports-panel");
    // Written after freshData, which starts the folder afresh. An empty history writes no file at
    // all, which is the state before any run.
    if (!history.empty()) std::ofstream(data / "history_v2.json") << Json(history).dump();
    // Nothing is opened on the machine that runs the tests.
    provide(env, {reportOpenerProvider.overrideWithValue([this](const std::string& path) { opened.push_back(path); })});
    start([](ksui::BuildContext&, const HomeCallbacks&, HomeHooks&) { return ksui::box(); });
  }
  // The opener writes into this class's list, so the shell goes while the list still exists.
  void TearDown() override { close(); }
  // Every text node of the open panel, top to bottom.
  std::vector<const ksui::Node*> texts() {
    std::vector<const ksui::Node*> out;
    // A std::function because the walk calls itself by name. A node comes before its children,
    // which gives the order on screen.
    std::function<void(const ksui::Node&)> walk = [&](const ksui::Node& n) {
      if ((n.kind == ksui::Kind::Text || n.kind == ksui::Kind::Paragraph) && !n.text.empty()) out.push_back(&n);
      for (const auto& c : n.children) walk(*c);
    };
    // The last layer is the topmost one, so the home screen's nodes stay out.
    walk(*engine->tree()->children.back());
    return out;
  }

  // Paths in the order of the taps, repeats included.
  std::vector<std::string> opened;
};

TEST_F(ReportsPanelTest, ListsRunsNewestFirstAndOpensTheirReportsLeavingThePanelOpen) {
  // A real record from the source tree, since the last part of the test has a report rendered from
  // it.
  const fs::path record = fs::path(KS_SOURCE_DIR) / "tests/fixtures/report/cards.json";
  // The rows are stored oldest first, so the expected order cannot come from merely keeping the
  // file's order. The middle one has a null score and a record path that does not exist.
  make({row("aaaaaaaa-1111", "2026-11-04T10:22:00", Json(12.34)),
        row("bbbbbbbb-2222", "2026-11-05T08:00:00", Json(), fs::path("/nonexistent/record.json")),
        row("cccccccc-3333", "2026-11-06T09:30:00", Json(7.0), record)});
  fs::create_directories(data / "reports");
  // The name joins the creation time without its separators and the first eight characters of the
  // id: 2026-11-04T10:22:00 and aaaaaaaa-1111 give 20261104-102200_aaaaaaaa.
  const fs::path reportA = data / "reports" / "20261104-102200_aaaaaaaa.html";
  std::ofstream(reportA) << "<html></html>";
  engine->keyPress(GDK_KEY_l, {.ctrl = true});
  frame();
  ASSERT_TRUE(engine->find("reports-close"));

  std::vector<std::string> lines;
  for (const ksui::Node* n : texts()) lines.push_back(n->text);
  // A middle dot in UTF-8 between two spaces on each side.
  const std::string dot = "  \xC2\xB7  ";
  // Scores keep one decimal: 12.34 reads 12.3.
  const std::vector<std::string> want = {"R E P O R T S",
                                         "Nov 06 09:30" + dot + "Kestrum 7.0 TOPS GPU FP16",
                                         "Nov 05 08:00" + dot + "no score" + dot + "report unavailable",
                                         "Nov 04 10:22" + dot + "Kestrum 12.3 TOPS GPU FP16",
                                         "Close"};
  EXPECT_EQ(lines, want);
  EXPECT_TRUE(engine->find("report-cccccccc-3333")) << "a record alone is enough: the report is rendered";
  EXPECT_TRUE(engine->find("report-aaaaaaaa-1111"));
  EXPECT_FALSE(engine->find("report-bbbbbbbb-2222")) << "neither report nor record: not a link";
  // Index 2 is the unavailable run, after the title and the newest run. The colour is checked as a
  // number and as the blend of 0.6 from background to faint, so a change to either token shows up
  // here.
  EXPECT_EQ(texts()[2]->color, ksui::Color::rgb(0x4E515A));
  EXPECT_EQ(texts()[2]->color, lerpColor(ksTokens().background, ksTokens().faint, 0.6));

  // The history grows while the panel is open: it keeps what it read.
  std::ofstream(data / "history_v2.json") << Json(ks::JsonArray{row("dddddddd-4444", "2026-11-07T09:30:00", Json(1.0))}).dump();
  tap("report-aaaaaaaa-1111");
  tap("report-aaaaaaaa-1111");
  // A second tap opens the report again, since the first left the panel and its link in place.
  EXPECT_EQ(opened, (std::vector<std::string>{reportA.string(), reportA.string()}));
  EXPECT_EQ(engine->routeCount(), 1u) << "the panel stays open";
  EXPECT_FALSE(engine->find("report-dddddddd-4444"));
  opened.clear();
  // The overwrite above dropped this run from the file, so its row is put back before its report
  // is asked for.
  std::ofstream(data / "history_v2.json") << Json(ks::JsonArray{row("cccccccc-3333", "2026-11-06T09:30:00", Json(7.0), record)}).dump();
  tap("report-cccccccc-3333");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].ends_with("_cccccccc.html")) << opened[0];
  // No report existed for this run; the tap had it rendered to disk.
  EXPECT_TRUE(fs::exists(opened[0]));
}

TEST_F(ReportsPanelTest, WithoutHistoryItSaysSoAndOffersOnlyClose) {
  make({});
  shell->report();
  frame();
  std::vector<std::string> lines;
  for (const ksui::Node* n : texts()) lines.push_back(n->text);
  EXPECT_EQ(lines, (std::vector<std::string>{"R E P O R T S", "no recorded runs yet", "Close"}));
  EXPECT_EQ(engine->find("reports-none")->color, ksTokens().faint);
  tap("reports-close");
  EXPECT_EQ(engine->routeCount(), 0u);
}

TEST_F(ReportsPanelTest, ALongHistoryScrollsInsideA320PixelBoxAndEnterOrEscapeClose) {
  ks::JsonArray history;
  // The offset of 10000 keeps each id's first part at eight characters and distinct, from run10000
  // to run10039.
  for (int i = 0; i < 40; ++i) history.push_back(row("run" + std::to_string(10000 + i) + "-x", "2026-11-04T10:22:00", Json(1.0 * i)));
  make(history);
  // Each pass opens the panel anew, because the key of the pass before closed it.
  for (unsigned key : {GDK_KEY_Return, GDK_KEY_Escape}) {
    shell->report();
    frame();
    ksui::Node* list = engine->find("reports-list");
    ASSERT_TRUE(list);
    // The box is capped at 320 while its content is taller, so the surplus scrolls.
    EXPECT_EQ(list->rect.height, 320);
    EXPECT_GT(list->contentHeight, 320);
    ksui::Node* close = engine->find("reports-close");
    EXPECT_GE(close->rect.y, list->rect.bottom() + 10) << "Close stays below the box";
    engine->keyPress(key, {});
    frame();
    EXPECT_EQ(engine->routeCount(), 0u) << key;
  }
}

}  // namespace
