// The whole home screen painted off-screen through idle, running, settled and failed: its texts, the
// token colours where they must show, the press rules, and screenshots under build/.
#include "app/home/home_screen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/home/home_fixture.h"
#include "app/state/app_env.h"
#include "app/home/home_blocks.h"
#include "app/home/live_chart.h"
#include "core/worker/worker_test_util.h"

namespace {

using namespace ks::app;
using ks::Json;

// Holds a complete home screen on an off-screen engine, with a history of one full run. Time comes
// from two counters: frameUs stamps the drawn frames, while clock drives both the Motion ticker
// and the run controller. Only run() moves them together; frame() alone leaves the clock where it
// is.
class HomeScreenTest : public ::testing::Test {
 protected:
  HomeScreenTest() {
    std::ofstream(temp.path() / "history_v2.json")
        << Json(ks::JsonArray{Json::object({{"id", "a"}, {"score", 11.5}, {"score_version", "3.3"},
                                                  {"created", "2026-11-02T09:00:00"}, {"quick", false}})}).dump();
    AppEnv e;
    e.dataDir = temp.path().string();
    e.config = std::make_shared<const ks::BuildConfig>(false, ks::BuildEnv::dev, ks::BuildConfig::Environment{});
    // The controller runs on the test's clock, so its grace and arm windows follow run().
    container = std::make_unique<ksui::Container>(std::vector<ksui::Override>{
        appEnvProvider.overrideWithValue(e),
        runControllerProvider.overrideWith([this] { return std::make_unique<RunController>([this] { return clock; }); })});
    engine = std::make_unique<ksui::Engine>(container.get());
    engine->background = ksTokens().background;
    ksui::Media media;
    media.window = {368, 1000};
    engine->setMedia(media);
    // The window behaviour needs the engine's plugins and timers, and the engine needs the
    // container, so its provider can only be overridden after both exist.
    window = std::make_shared<WindowBehavior>(
        engine->plugins(), [this](int ms, std::function<void()> fn) { return engine->after(ms, std::move(fn)); }, [] {});
    container->updateOverrides({windowBehaviorProvider.overrideWithValue(window)});
    home = std::make_unique<HomeScreen>(*engine, HomeScreenActions{}, host(), false);
    engine->runApp([this](ksui::BuildContext& ctx) { return home->build(ctx); });
    frame();
  }
  // The screen was built on a reference to the engine, and the engine on a pointer to the
  // container, so they go in the reverse order. The window behaviour and the container follow as
  // members.
  ~HomeScreenTest() override {
    home.reset();
    engine.reset();
  }
  MotionHost host() {
    return kstest::handHost(&ticker);
  }
  void frame() { engine->drawFrame(frameUs += 16000); }
  // Steps the Motion clock by seconds in 16 ms frames.
  void run(double seconds) {
    // Whole steps only, so the time is rounded up: run(0.5) makes 32 steps and ends at 0.512 s.
    // When the ticker is inactive the clock and the frames still go on, which lets a test see that
    // nothing moves by itself.
    for (double t = 0; t < seconds; t += 0.016) {
      clock += 0.016;
      if (ticker->active) ticker->onTick(int64_t(clock * 1e6));
      frame();
    }
  }
  std::string text(const char* key) {
    ksui::Node* n = engine->find(key);
    // A missing node gives a text naming its key, so a failed comparison tells which one was not
    // found.
    return n ? n->text : "<missing " + std::string(key) + ">";
  }
  // Reads the painted colour at an offset from the node's top left corner. Node coordinates are
  // used directly as surface pixels, so this holds only at a device scale of 1; the badge test
  // multiplies by the scale itself.
  Color pixel(const char* key, double dx, double dy) {
    ksui::Node* n = engine->find(key);
    // ASSERT cannot be used in a function that returns a value, hence the recorded failure and the
    // early return.
    EXPECT_NE(n, nullptr) << key;
    if (!n) return {};
    // Cairo may still hold pending drawing; its pixel data must be flushed before it is read
    // directly.
    cairo_surface_flush(engine->surface());
    int x = int(n->rect.x + dx), y = int(n->rect.y + dy);
    auto* row = cairo_image_surface_get_data(engine->surface()) + y * cairo_image_surface_get_stride(engine->surface());
    return Color::rgb(reinterpret_cast<uint32_t*>(row)[x] & 0xFFFFFF);
  }
  void save(const std::string& name) {
    std::filesystem::create_directories(std::string(KS_TEST_BIN_DIR) + "/../ui-shots");
    // The name is relative to the parent of the test binary folder; one starting with "ui-shots/"
    // lands in the folder made above.
    cairo_surface_write_to_png(engine->surface(), (std::string(KS_TEST_BIN_DIR) + "/../" + name).c_str());
  }
  HomeModel& model() { return container->notifier(homeProvider); }
  RunController& controller() { return container->notifier(runControllerProvider); }
  // Two rows and two units with three results: resnet has none on the CPU. The peak GPU's 12.4 is
  // the largest and sets the chart's scale, while the peak CPU's 0.1 is small enough to need the
  // minimum bar length.
  void plan() {
    OrderedMap<Cell, double> stats;
    stats.set({"peak", "cpu"}, 0.1);
    stats.set({"peak", "gpu"}, 12.4);
    stats.set({"resnet", "gpu"}, 6.2);
    OrderedMap<std::string, std::string> best;
    best.set("peak", "gpu");
    best.set("resnet", "gpu");
    model().set({.rows = std::vector<Row>{{"peak", "Peak (matrix)"}, {"resnet", "ResNet-50"}},
                 .units = std::vector<ks::Unit>{{"cpu", "cpu", "", "CPU"}, {"gpu", "dgpu", "", "GPU"}},
                 .planned = true, .model = "ResNet-50", .processor = "NVIDIA Fake GPU", .stats = stats, .best = best,
                 .activeUnit = Settable<std::string>(std::in_place, "gpu")});
  }

  // Declared first and so destroyed last: the data folder outlives everything that was given its
  // path.
  ks::testing::TempDir temp;
  std::unique_ptr<ksui::Container> container;
  std::unique_ptr<ksui::Engine> engine;
  std::shared_ptr<WindowBehavior> window;
  std::unique_ptr<HomeScreen> home;
  // Filled in through the address that host() passes on; run() uses it without a null check.
  kstest::HandTicker* ticker = nullptr;
  int64_t frameUs = 0;
  double clock = 0;
};

TEST_F(HomeScreenTest, IdleShowsTheReadyScreenInTheTokenColours) {
  run(0.5);
  EXPECT_EQ(text("pill-label"), "Run Benchmark");
  EXPECT_EQ(text("card-model"), "Idle");
  EXPECT_EQ(text("card-processor"), "\xE2\x80\x94");
  EXPECT_EQ(text("last-title"), "LAST RUN");
  EXPECT_EQ(text("progress-label"), "Preparing\xE2\x80\xA6");
  const KsTokens& t = ksTokens();
  // x = 0 is the card's border line, while 4 px in from both edges is already its surface.
  EXPECT_EQ(pixel("status-card", 0, 20), t.line);
  EXPECT_EQ(pixel("status-card", 4, 4), t.surface);
  EXPECT_EQ(pixel("progress-bar", 100, 3), t.line);
  // Left of the label lies the button's fill. It is compared with Motion's current colour instead
  // of a fixed token.
  EXPECT_EQ(pixel("pill-label", -20, 0), home->motion()->buttonColor);
  // The card's columns start where the widths put them: the right title at 16 + 160 + 6 + 1 border.
  ksui::Node* model = engine->find("card-model");
  ksui::Node* proc = engine->find("card-processor");
  ASSERT_TRUE(model && proc);
  // Both titles share the card's padding and border, so those cancel out and 160 + 6 = 166
  // remains.
  EXPECT_EQ(proc->rect.x - model->rect.x, 166);
  save("home_idle.png");
}

// The badge is the product's artwork from the app's assets, in the rendering made for the display, so a
// 2x display shows it from twice the pixels instead of blowing up the 1x picture.
TEST_F(HomeScreenTest, TheBadgeIsTheImageAssetInTheRenderingOfTheDisplaysPixelRatio) {
  const KsTokens& t = ksTokens();
  struct Case { double scale; int assetWidth; };
  // The badge comes in three widths, 148, 296 and 444. A scale of 1.5 needs 222 pixels and takes
  // the next larger one; a scale of 4 would need 592 and gets the largest there is. The size in
  // the layout stays 148 throughout.
  for (const Case& c : {Case{1, 148}, Case{2, 296}, Case{1.5, 296}, Case{3, 444}, Case{4, 444}}) {
    ksui::Media media = engine->media();
    media.deviceScale = c.scale;
    engine->setMedia(media);
    frame();
    ksui::Node* badge = engine->find("brand-badge");
    ASSERT_TRUE(badge && badge->image) << c.scale;
    EXPECT_EQ(badge->label, "Kestrum");
    EXPECT_EQ(cairo_image_surface_get_width(badge->image), c.assetWidth) << c.scale;
    EXPECT_EQ(badge->rect.width, 148);
    EXPECT_EQ(badge->rect.height, 148);
    // The white stem of the K, a third of the way across and half-way down, in device pixels.
    cairo_surface_flush(engine->surface());
    int x = int((badge->rect.x + 55) * c.scale), y = int((badge->rect.y + 74) * c.scale);
    auto* row = cairo_image_surface_get_data(engine->surface()) + y * cairo_image_surface_get_stride(engine->surface());
    EXPECT_EQ(Color::rgb(reinterpret_cast<uint32_t*>(row)[x] & 0xFFFFFF), t.text) << c.scale;
    if (c.scale == 2) save("ui-shots/home-2x.png");
  }
}

TEST_F(HomeScreenTest, RunningDrawsBarsProgressAndTheTitle) {
  plan();
  controller().press();
  model()._beat(ProgressBeat{40});
  run(1.5);
  Motion& m = *home->motion();
  EXPECT_TRUE(m.running);
  EXPECT_EQ(text("pill-label"), "Stop Benchmark");
  // Compares the text up to and including the percent sign with Motion's own progress, cut to a
  // whole number, so the test does not depend on how far the bar has moved towards 40. Without a
  // percent sign npos + 1 wraps to 0, and the empty text fails the comparison.
  EXPECT_EQ(text("progress-label").substr(0, 1 + text("progress-label").find('%')),
            std::to_string(int(m.progress)) + "%");
  EXPECT_NE(text("progress-label").find("00:01"), std::string::npos) << text("progress-label");
  ASSERT_TRUE(home->title());
  EXPECT_EQ(home->title()->rfind("Kestrum \xE2\x80\x94 ", 0), 0u) << *home->title();
  const KsTokens& t = ksTokens();
  // Chart: the peak row's GPU bar (the scale) runs to the end of the track; the CPU bar keeps 3 px.
  run(1.0);
  // The GPU bar lies below the CPU bar: 18 to the first row, 8 for the bar and 3 for the gap, then
  // 4 more to its middle.
  EXPECT_EQ(pixel("live-chart", kLiveTrackX + 1, 18 + 8 + 3 + 4), t.unitFill("dgpu"));
  EXPECT_EQ(pixel("live-chart", 310, 18 + 8 + 3 + 4), t.unitFill("dgpu"));
  // 0.1 of 12.4 would be about 2 px of the track, so the 3 px minimum applies: 1 px in is bar, 6
  // px in is empty track, and 2 px before the track is the background.
  EXPECT_EQ(pixel("live-chart", kLiveTrackX + 1, 18 + 4), t.unitFill("cpu"));
  EXPECT_EQ(pixel("live-chart", kLiveTrackX + 6, 18 + 4), t.surface);
  EXPECT_EQ(pixel("live-chart", kLiveTrackX - 2, 18 + 4), t.background);
  EXPECT_EQ(pixel("progress-bar", 2, 3), m.barColor);
  save("home_running.png");
}

// Each row's label column carries the row's name as painted there (cut to 66 px), and the pointer over
// it still reaches the chart: a label hovers its row's bars as before.
TEST_F(HomeScreenTest, ChartRowsAreNamedAsTheirLabelsShowThem) {
  plan();
  // Only the rows are replaced; the two units from plan() stay, and the row tops below depend on
  // them.
  model().set({.rows = std::vector<Row>{{"peak", "Peak (matrix)"}, {"resnet", "ResNet-50"},
                                        {"ocr_rec", "PP-OCRv4 text recognizer"}}});
  frame();
  const ksui::Node* chart = engine->find("live-chart");
  ASSERT_NE(chart, nullptr);
  struct Case { std::string id, label; double top; };
  // 3 rows x 2 units: blocks of 8 + 3 + 8 px, 9 px apart, from 18.
  for (const Case& c : {Case{"peak", "Peak (matrix)", 18}, Case{"resnet", "ResNet-50", 46},
                        Case{"ocr_rec", "PP-OCRv4 text\xE2\x80\xA6", 74}}) {
    const ksui::Node* n = engine->find("row-label:" + c.id);
    ASSERT_NE(n, nullptr) << c.id;
    EXPECT_EQ(n->label, c.label);
    EXPECT_EQ(n->rect.y - chart->rect.y, c.top) << c.id;
    EXPECT_EQ(n->rect.x, chart->rect.x) << c.id;
  }
  EXPECT_EQ(chart->on.cursor, "");
  // x = 30 is in the label column. In y, 46 is the row's top, 8 + 3 leads to its second bar and 4
  // to that bar's middle.
  engine->pointerMove({chart->rect.x + 30, chart->rect.y + 46 + 11 + 4});  // resnet's GPU bar, over its label
  frame();
  EXPECT_EQ(engine->find("live-chart")->on.cursor, "pointer");
}

TEST_F(HomeScreenTest, APressInTheFirstSixTenthsIsIgnoredAndShowsNoFeedback) {
  controller().press();
  // 0.2 s into the run is inside the 0.6 s in which a press is ignored, so neither the phase nor
  // pressedUntil may change. The 0.6 s added below bring the run to about 0.8 s, and the next
  // press counts.
  run(0.2);
  double before = home->motion()->pressedUntil;
  home->pressBeat();
  home->press();
  EXPECT_EQ(controller().state().phase, RunPhase::running);
  EXPECT_EQ(home->motion()->pressedUntil, before);
  run(0.6);
  // The first press that counts only arms the stop; true marks it as coming from the keyboard,
  // which gives the Esc wording.
  home->press(true);
  run(0.05);
  EXPECT_EQ(text("pill-label"), "Esc again to stop");
}

TEST_F(HomeScreenTest, AnIgnoredIdlePressStillSinksTheButton) {
  // A busy controller refuses to start, so the phase stays idle, yet the button reacts. A press
  // ignored early in a run shows no such feedback.
  controller().busy = true;
  home->press();
  EXPECT_EQ(controller().state().phase, RunPhase::idle);
  EXPECT_GT(home->motion()->pressedUntil, home->motion()->now);
}

TEST_F(HomeScreenTest, SettledCountsUpThenShowsTheScoreAndTheTitle) {
  plan();
  controller().press();
  run(0.7);
  controller().finish(RunPhase::complete);
  model().set({.titleScore = Settable<double>(std::in_place, 14.2)});
  // The beat starts the count-up to 14.2 and carries the texts to show at its end. The window
  // title depends on titleScore, which is set separately above.
  model()._beat(CountUpBeat{14.2, {"Kestrum  14.2 TOPS  \xC2\xB7  peak 12.4"}, "14.2 TOPS", true, false});
  run(0.5);
  auto mid = home->countUpText();
  // Half a second in, the count is still going and the telemetry line shows its intermediate text;
  // by 1.5 s it is over and the final line has taken its place.
  ASSERT_TRUE(mid);
  EXPECT_EQ(text("telemetry"), mid->first);
  EXPECT_NE(text("telemetry"), "Kestrum  14.2 TOPS");
  run(1.0);
  EXPECT_FALSE(home->countUpText());
  EXPECT_EQ(text("telemetry"), "Kestrum  14.2 TOPS  \xC2\xB7  peak 12.4");
  EXPECT_EQ(text("card-processor"), "14.2 TOPS");
  EXPECT_EQ(text("pill-label"), "Run Benchmark");
  ASSERT_TRUE(home->title());
  EXPECT_EQ(*home->title(), "Kestrum \xE2\x80\x94 14.2 TOPS");
  run(2.0);
  save("home_settled.png");
}

TEST_F(HomeScreenTest, FailedReturnsTheButtonAndStopsTheBreathing) {
  plan();
  controller().press();
  run(0.7);
  controller().finish(RunPhase::failed);
  run(0.3);
  EXPECT_EQ(text("pill-label"), "Run Benchmark");
  EXPECT_FALSE(home->motion()->running);
  save("home_failed.png");
}

TEST_F(HomeScreenTest, NothingTicksOnceTheSettleAnimationsEnd) {
  run(4.0);
  // The ticker is inactive by now, but run() keeps drawing frames, 63 of them in this second. The
  // build count must not move, so a frame without changes rebuilds nothing.
  int64_t builds = engine->builds();
  run(1.0);
  EXPECT_FALSE(ticker->active);
  EXPECT_EQ(engine->builds(), builds);
}

}  // namespace
