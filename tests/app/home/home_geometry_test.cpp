// The numbers the home screen's layout rests on: card columns, chips, chart and trend geometry, labels.
#include <gtest/gtest.h>

#include "app/home/home_blocks.h"
#include "app/home/home_screen.h"
#include "app/home/live_chart.h"
#include "app/home/trend_strip.h"
#include "app/state/home_model.h"
#include "app/ui/fit.h"
#include "app/ui/type.h"
#include "app/home/home_fixture.h"

namespace {

using namespace ks::app;
using ks::Json;
using ks::JsonArray;
using ks::Unit;

// python3 -c "import math; w=312; print(math.floor(3*(w-34)/5)-6, math.floor(2*(w-34)/5)-2)"
TEST(HomeGeometryTest, CardColumnsAtWidth312) {
  // 312 - 34 leaves 278 px. Three fifths are 166.8, floored to 166, less 6 gives 160; two fifths
  // are 111.2, floored to 111, less 2 gives 109.
  EXPECT_EQ(cardColumns(312).left, 160);
  EXPECT_EQ(cardColumns(312).right, 109);
}

// python3 -c "import math
// for n in (3,4): g=12 if n<=3 else 8; c=math.floor((312-6-(n-1)*g)/n); print(n,c,(312-(n*c+(n-1)*g))/2)"
TEST(HomeGeometryTest, ChipsAreCentredAndTheGapShrinksFromFourChips) {
  struct Case { size_t n; double width, x0, step; };
  // Three chips: (306 - 2 x 12) / 3 = 94, together 306 px, so 3 px stay free on each side and the
  // step is 94 + 12 = 106. Four chips: (306 - 3 x 8) / 4 = 70.5, floored to 70, together 304 px,
  // so the margin is 4 and the step 70 + 8 = 78.
  for (const Case& c : {Case{3, 94, 3, 106}, Case{4, 70, 4, 78}}) {
    auto slots = chipSlots(c.n, 312);
    ASSERT_EQ(slots.size(), c.n);
    EXPECT_EQ(slots[0].x, c.x0) << c.n;
    EXPECT_EQ(slots[0].width, c.width) << c.n;
    EXPECT_EQ(slots[1].x - slots[0].x, c.step) << c.n;
  }
  EXPECT_TRUE(chipSlots(0, 312).empty());
}

TEST(HomeGeometryTest, APlaceholderChipStandsForAMissingNpu) {
  std::vector<Unit> cpuGpu = {{"cpu", "cpu", "", "CPU"}, {"gpu", "gpu", "", "GPU"}};
  EXPECT_EQ(chipIds(cpuGpu), (std::vector<std::string>{"cpu", "gpu", ""}));
  EXPECT_TRUE(chipIds({}).empty());
  // A real NPU takes the placeholder's place, so the count stays at three instead of growing to
  // four. An empty unit list gets no placeholder at all.
  cpuGpu.push_back({"npu0", "npu", "", "NPU"});
  EXPECT_EQ(chipIds(cpuGpu).size(), 3u);
}

TEST(HomeGeometryTest, PillLabelFollowsTheRunPhases) {
  kstest::MotionRig rig;
  Motion& m = *rig;
  EXPECT_EQ(pillLabel(m, false).text, "Run Benchmark");
  m.running = true;
  m.now = 10;
  EXPECT_EQ(pillLabel(m, false).text, "Stop Benchmark");
  // The arm window is open while now (10) is before armUntil (12). The second argument only picks
  // the wording, Esc or click.
  m.armUntil = 12;
  EXPECT_EQ(pillLabel(m, true).text, "Esc again to stop");
  EXPECT_EQ(pillLabel(m, false).text, "Click again to stop");
  // Stopping wins over the arm window, which is still open here. One second after stopAt the label
  // shows only dots, with no countdown yet; their number depends on the clock, so one to three are
  // accepted.
  m.stopping = true;
  m.stopAt = 9;
  m.stopGrace = 15;
  EXPECT_EQ(pillLabel(m, false).text.substr(0, 8), "Stopping");
  std::string dots = pillLabel(m, false).text.substr(8);
  EXPECT_TRUE(dots == "." || dots == ".." || dots == "...") << dots;
  m.now = 9 + 3.2;  // 11.8 s of grace left
  EXPECT_EQ(pillLabel(m, false).text, "Stopping\xE2\x80\xA6 (forcing in 12 s)");
  // 40 s is well past the 15 s of grace; the countdown stays at 0 instead of going negative.
  m.now = 9 + 40;
  EXPECT_EQ(pillLabel(m, false).text, "Stopping\xE2\x80\xA6 (forcing in 0 s)");
}

// The samples are 0.42 s apart: one, two and three dots, then at 3 x 0.42 = 1.26 s the cycle
// starts over.
TEST(HomeGeometryTest, DotsStepWithTheMotionClock) {
  EXPECT_EQ(breathingDots(0), ".");
  EXPECT_EQ(breathingDots(0.42), "..");
  EXPECT_EQ(breathingDots(0.84), "...");
  EXPECT_EQ(breathingDots(1.26), ".");
}

// Two cards make the ready line longer than the 312 px column: its last parts go first, whole.
TEST(HomeGeometryTest, TheProgressLabelLosesItsLastPartsBeforeItIsCut) {
  const std::string dot = "  \xC2\xB7  ";
  struct Case { std::string label, shown; };
  // In the second case dropping the score is enough. In the third the 60 letters are a part of
  // their own and go whole, leaving "Ready". The last label has a single part, so nothing can be
  // dropped and it is cut to 43 letters and an ellipsis.
  const Case cases[] = {
      {"Ready" + dot + "2 workloads" + dot + "score v3.3", "Ready" + dot + "2 workloads" + dot + "score v3.3"},
      {"Ready" + dot + "2 workloads" + dot + "2 \xC3\x97 RTX 4090" + dot + "score v3.3",
       "Ready" + dot + "2 workloads" + dot + "2 \xC3\x97 RTX 4090"},
      {"Ready" + dot + std::string(60, 'x'), "Ready"},
      {std::string(60, 'y'), std::string(43, 'y') + "\xE2\x80\xA6"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitProgressLabel(c.label, 312), c.shown) << c.label;
    EXPECT_LE(textWidth(fitProgressLabel(c.label, 312), KsType::num()), 312) << c.label;
  }
}

// A result line too long for the 312 px column in every form keeps its unit, precision and figure:
// only the workload's name gives way. Without a name to shorten, or without room even for the rest,
// the line is cut at its end.
TEST(HomeGeometryTest, TheLastTelemetryLineShortensOnlyItsName) {
  const std::string dot = "  \xC2\xB7  ", ell = "\xE2\x80\xA6";
  const std::vector<std::string> segments = {"0.02 TOPS", "19.82 ms", "100.0% match"};
  struct Case { std::string name, head, rest; bool cutAtEnd; };
  const std::string longName = "Decoder-only LM prefill (synthetic)";
  // For the first case, rest is the text that must follow the shortened name unchanged: unit,
  // precision and the first figure. The other two lines must end in the ellipsis itself.
  const Case cases[] = {
      {longName, longName + " \xC2\xB7 CPU a8w8", " \xC2\xB7 CPU a8w8  0.02 TOPS", false},
      {"", longName + " \xC2\xB7 CPU a8w8", "", true},
      {"Net", "Net \xC2\xB7 " + std::string(60, 'U'), "", true},
  };
  kstest::MotionRig rig;
  for (const Case& c : cases) {
    HomeState s;
    s.telemetry = segmentCandidates(c.head, segments);
    s.telemetryName = c.name;
    const std::string shown = telemetryLine(s, *rig, std::nullopt, 312).first;
    EXPECT_LE(textWidth(shown, KsType::num()), 312) << shown;
    EXPECT_TRUE(shown.ends_with(c.cutAtEnd ? ell : c.rest)) << shown;
    if (!c.cutAtEnd) {
      // Splits the line at the ellipsis: what follows must be exactly the kept rest, and what
      // comes before must be a prefix of the name, so nothing but the name lost letters.
      const size_t cut = shown.find(ell);
      ASSERT_NE(cut, std::string::npos) << shown;
      EXPECT_EQ(shown.substr(cut), ell + c.rest) << shown;
      EXPECT_TRUE(c.name.starts_with(shown.substr(0, cut))) << shown;
    }
  }
  // A line that fits is shown whole: the longest that does.
  HomeState s;
  s.telemetry = segmentCandidates("Tiny LM prefill \xC2\xB7 CPU a8w8", segments);
  s.telemetryName = "Tiny LM prefill";
  // At 312 px only the first figure fits after the head. At 400 px the second joins it, while
  // "100.0% match" is still left out.
  EXPECT_EQ(telemetryLine(s, *rig, std::nullopt, 312).first, "Tiny LM prefill \xC2\xB7 CPU a8w8  0.02 TOPS");
  EXPECT_EQ(telemetryLine(s, *rig, std::nullopt, 400).first, "Tiny LM prefill \xC2\xB7 CPU a8w8  0.02 TOPS" + dot + "19.82 ms");
}

TEST(HomeGeometryTest, ProgressLabelCountsMinutesPastAnHour) {
  HomeState s;
  // 125.4 s since the start are 2 min 5 s, and 37.6 is cut to 37, not rounded. 6000 s read as
  // 100:00 because minutes do not roll over into hours, and a start later than now (5.0 against
  // 4.0) counts as zero.
  EXPECT_EQ(progressLabelText(s, true, 0.0, 125.4, 37.6), "37%  \xC2\xB7  02:05");
  EXPECT_EQ(progressLabelText(s, true, 0.0, 6000, 99), "99%  \xC2\xB7  100:00");
  EXPECT_EQ(progressLabelText(s, true, 5.0, 4.0, 0), "0%  \xC2\xB7  00:00");
  EXPECT_EQ(progressLabelText(s, false, 0.0, 10, 50), "Preparing\xE2\x80\xA6");
  s.progressText = "Done";
  EXPECT_EQ(progressLabelText(s, false, std::nullopt, 10, 50), "Done");
}

TEST(LiveChartGeometryTest, BarsRowGapsAndHeights) {
  struct Case { size_t rows, units; double bar, gap, rowGap; };
  // python3 -c "import math; print(math.floor(((150-25)/6-4)/3))"  -> 5
  for (const Case& c : {Case{2, 3, 8, 3, 9}, Case{6, 3, 5, 2, 5}, Case{1, 5, 8, 2, 6}, Case{4, 2, 8, 2, 6}}) {
    LiveGeometry g = liveGeometry(c.rows, c.units);
    EXPECT_EQ(g.barHeight, c.bar) << c.rows << "x" << c.units;
    EXPECT_EQ(g.barGap, c.gap) << c.rows << "x" << c.units;
    EXPECT_EQ(g.rowGap, c.rowGap) << c.rows << "x" << c.units;
  }
  // Each row is 3 x 8 + 2 x 3 = 30 px high, so two rows and the 9 px between them take 69 of the
  // 91. The flag adds 15 px.
  EXPECT_EQ(liveChartHeight(2, false, 3), 91);
  EXPECT_EQ(liveChartHeight(2, true, 3), 106);
}

TEST(LiveChartGeometryTest, TargetsKeepThreePixelsAndAGhostCanSetTheScale) {
  HomeState s = kstest::twoRowsThreeUnits();
  s.stats.set({"peak", "cpu"}, 1);
  s.stats.set({"peak", "gpu"}, 100);
  auto t = liveTargets(s, 312);
  // Two rows of three units, the peak row first: index 0 is its CPU, 1 its GPU and 2 its NPU.
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0].length, 3);    // 1 % of 236 px is under 3
  EXPECT_EQ(t[1].length, 236);
  EXPECT_EQ(t[2].length, 0);    // no result
  // One scale serves the whole chart: a ghost of 200 in the other row halves the peak GPU bar, 100
  // / 200 x 236 = 118.
  s.ghost.values.set({"resnet", "cpu"}, 200);
  s.ghost.values.set({"gone", "cpu"}, 900);  // not a row: ignored
  EXPECT_EQ(liveScaleMax(s), 200);
  EXPECT_EQ(liveTargets(s, 312)[1].length, 118);
}

// W = 312; a 20-px value text. The tick of the previous run never runs through the text.
TEST(LiveChartGeometryTest, TheValueTextKeepsClearOfThePreviousRunsTick) {
  // B is where the bar ends. A text inside a full bar starts at 312 - 4 - 20 = 288. A tick at
  // 300.5 would cross it, so the text moves to 300.5 - 20 - 3 = 277.5. For the bar ending at 90,
  // the text would start at 95 and meet the tick at 96.5, so it starts 4 px after the tick.
  struct Case { const char* name; double B; std::optional<double> tick; double left; bool inside; };
  const Case cases[] = {
      {"full bar, no tick: inside, 4 px before the end", 312, {}, 288, true},
      {"full bar, tick under the text: moves before it", 312, 300.5, 277.5, true},
      {"full bar, tick at the end: clear already", 312, 311.5, 288, true},
      {"short bar: outside, 5 px after it", 150, {}, 155, false},
      {"short bar, tick under the text: before it, over the bar", 150, 165.5, 142.5, true},
      {"short bar, tick just past its end: the text goes after the tick", 90, 96.5, 100.5, false},
  };
  for (const Case& c : cases) {
    ValueTextPlace at = valueTextPlace(c.B, 312, 20, c.tick);
    EXPECT_DOUBLE_EQ(at.left, c.left) << c.name;
    EXPECT_EQ(at.inside, c.inside) << c.name;
    if (c.tick) {
      // The tick needs more than 2 px of clearance on either side: 277.5 + 20 + 2 = 299.5 is still
      // before 300.5.
      EXPECT_TRUE(*c.tick < at.left - 2 || *c.tick > at.left + 20 + 2) << c.name;
    }
  }
}

TEST(LiveChartGeometryTest, BarNamesSplitAtTheFirstNul) {
  Cell c{"peak", "gpu:0"};
  EXPECT_EQ(barCell(barName(c)), c);
  // 4 letters, the NUL and 5 letters make 10. The colon inside the unit id plays no part in the
  // split.
  EXPECT_EQ(barName(c).size(), 10u);
}

TEST(LiveChartGeometryTest, HoverTextShowsTheChangeAgainstTheGhost) {
  HomeState s = kstest::twoRowsThreeUnits();
  s.stats.set({"peak", "cpu"}, 11);
  s.ghost.values.set({"peak", "cpu"}, 10);
  EXPECT_EQ(hoverText(s, {"peak", "cpu"}), s.valueText({"peak", "cpu"}) + "  +10%");
  s.stats.set({"peak", "cpu"}, 9.6);
  // The literal is split before the 4 because a hex escape takes every hex digit that follows, so
  // \x92 would swallow it.
  EXPECT_EQ(hoverText(s, {"peak", "cpu"}), s.valueText({"peak", "cpu"}) + "  \xE2\x88\x92" "4%");
}

TEST(LiveChartGeometryTest, HitTestUsesYOnlyAndSkipsRowGaps) {
  kstest::MotionRig rig;
  LiveChart chart(*rig);
  HomeState s = kstest::twoRowsThreeUnits();
  s.stats.set({"peak", "cpu"}, 5);
  s.stats.set({"resnet", "gpu"}, 5);
  // 17 is just above the first bar and still counts as its hit. 30 lies on the peak row's GPU bar,
  // which has no result, and 52 in the gap between the rows; neither gives a cell.
  struct Case { double y; std::optional<Cell> cell; };
  // Row 1 bars at 18, 29, 40; row 2 starts at 18 + 30 + 9 = 57: bars 57, 68, 79.
  for (const Case& c : {Case{17, Cell{"peak", "cpu"}}, Case{22, Cell{"peak", "cpu"}}, Case{30, std::nullopt},
                        Case{52, std::nullopt}, Case{70, Cell{"resnet", "gpu"}}, Case{200, std::nullopt}})
    EXPECT_EQ(chart.hit(s, c.y), c.cell) << c.y;
}

// A stored run as the trend reads it, a full one unless quick is set. The tests list runs oldest
// first.
Json run(double score, bool quick = false, std::string created = "2026-11-04T10:00:00Z") {
  return Json::object({{"score", score}, {"quick", quick}, {"created", created}});
}

// python3 -c "s=312/10; print(s, min(16,max(3,s-3)), [312-i*s for i in range(3)]); print(312/24)"
TEST(TrendGeometryTest, SlotsBarsAndCaption) {
  TrendGeometry g = TrendGeometry::of({run(10), run(20, true), run(15)}, 312);
  EXPECT_DOUBLE_EQ(g.slotW, 31.2);
  EXPECT_EQ(g.barW, 16);
  EXPECT_EQ(g.vmax, 20);
  // The quick run's 20 sets the height scale, but the best score counts full runs only, hence 15.
  EXPECT_EQ(g.bestFull, 15);
  EXPECT_EQ(g.caption, "3 runs  \xC2\xB7  best 15.0 TOPS");
  EXPECT_EQ(g.columnHeight(1), 26);   // the 20 (newest first: 15, 20, 10)
  JsonArray many;
  for (int i = 0; i < 25; ++i) many.push_back(run(i + 1));
  TrendGeometry g24 = TrendGeometry::of(many, 312);
  EXPECT_EQ(g24.runs.size(), 24u);
  EXPECT_EQ(g24.slotW, 13);
  EXPECT_EQ(g24.barW, 10);
  EXPECT_EQ(scoreOf(g24.runs.front()), 2);  // the oldest was dropped
}

TEST(TrendGeometryTest, QuickOnlyHistoryAndZeroScores) {
  TrendGeometry q = TrendGeometry::of({run(3, true)}, 312);
  EXPECT_FALSE(q.bestFull);
  EXPECT_EQ(q.caption, "1 run");
  TrendGeometry z = TrendGeometry::of({run(0)}, 312);
  // With a best score of 0 there is nothing to scale by; the column still keeps 2 px.
  EXPECT_EQ(z.columnHeight(0), 2);
}

TEST(TrendGeometryTest, HitBandsAndTheHeaderBand) {
  kstest::MotionRig rig;
  TrendStrip strip(*rig);
  TrendGeometry g = TrendGeometry::of({run(10), run(20), run(15)}, 312);
  struct Case { double x, y; std::optional<size_t> i; };
  // Slots are 31.2 px wide and the 16 px bars sit at their right ends, newest on the right: 296 to
  // 312, 264.8 to 280.8 and 233.6 to 249.6. So 290 falls between two bars and 100 is left of the
  // oldest; a y of 12 is in the header band, where nothing is hit.
  for (const Case& c : {Case{300, 30, 0}, Case{312, 30, 0}, Case{300, 12, std::nullopt}, Case{270, 30, 1},
                        Case{290, 30, std::nullopt}, Case{240, 30, 2}, Case{100, 30, std::nullopt}})
    EXPECT_EQ(strip.hit(g, c.x, c.y), c.i) << c.x << "," << c.y;
}

}  // namespace
