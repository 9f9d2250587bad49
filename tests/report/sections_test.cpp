// The sections after the headline: chart geometry, card flags, placement strips, agreement cells,
// diagnostics, run time and system rows; and golden texts of every section for every fixture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/views/run_time_view.h"
#include "report/bar_chart.h"
#include "report/measurements.h"
#include "report/render_context.h"
#include "report/report_test_util.h"
#include "report/sections.h"

namespace {

namespace fs = std::filesystem;
using ks::Json;
using ks::report::RenderContext;

// Calls the section builders one by one and looks for exact fragments in the SVG or HTML they
// return. Builders that depend on the whole record also take a RenderContext, so a test that edits
// a copy of a fixture builds a new context from that copy. Many expected figures sit on a rounding
// tie, because the report rounds the binary value half to even. The golden test at the end
// compares the complete text of the sections, which catches changes the fragments miss.
TEST(ReportCharts, BarPath) {
  // A bar of zero or negative length has no path at all.
  EXPECT_EQ(ks::report::_barPath(11, 0), "");
  EXPECT_EQ(ks::report::_barPath(11, -3), "");
  // Bars start at x 250 and are 12 high. The corner radius shrinks to the length of a short bar:
  // at length 2 the straight edge ends at 250 + 2 - 2 = 250 and the curve reaches 252.
  EXPECT_EQ(ks::report::_barPath(11, 2), "M250.0,11.0 H250.0 Q252.0,11.0 252.0,13.0 V21.0 Q252.0,23.0 250.0,23.0 H250.0 Z");
  // A long bar has the full radius of 4: its tip is at 250 + 320 = 570 and the curve starts at
  // 566.
  EXPECT_EQ(ks::report::_barPath(3.0, 320.0),
            "M250.0,3.0 H566.0 Q570.0,3.0 570.0,7.0 V11.0 Q570.0,15.0 566.0,15.0 H250.0 Z");
  // python3 -c "print('%.1f' % (250 + 0.25))"  -> 250.2 (half to even)
  EXPECT_TRUE(ks::report::_barPath(0, 0.25).starts_with("M250.0,0.0 H250.0 Q250.2,0.0")) << ks::report::_barPath(0, 0.25);
}

TEST(ReportCharts, WorkloadChartGeometryAndLabels) {
  using ks::report::ChartBar;
  // The limit is 30 code points, not bytes. name31 has 29 letters and two accented ones, so 31
  // code points in 33 bytes; it is cut to 29 plus the ellipsis, while name30 stays whole.
  const std::string name30(30, 'a'), name31 = std::string(29, 'b') + "\xC3\xA9\xC3\xA9";
  const std::string svg = ks::report::_workloadChart({{name30, "cpu", 100.0, "fp32", false},
                                                      {name31, "gpu", 0.001, "fp16 \xC2\xB7 1.00 ms", true}});
  // The height is two rows of 28 plus 6, which gives 62.
  EXPECT_TRUE(svg.starts_with("<svg class='bars' viewBox='0 0 720 62' role='img' aria-label='Delivered TOPS by target'>"));
  EXPECT_TRUE(kst::contains(svg, ">" + name30 + "</text>"));
  EXPECT_TRUE(kst::contains(svg, ">" + std::string(29, 'b') + "\xE2\x80\xA6</text>"));
  // The tooltip keeps the uncut name and the measured figure, even where the label is cut and the
  // bar is drawn longer than its value.
  EXPECT_TRUE(kst::contains(svg, "<title>" + name31 + ": 0.00 TOPS \xC2\xB7 fp16 \xC2\xB7 1.00 ms</title>"));
  // The top bar is 320 long; the tiny one is raised to the integer 2, its value text at 250 + 2 + 8.
  EXPECT_TRUE(kst::contains(svg, "<text x='578.0' y='17.0' class='val'"));
  EXPECT_TRUE(kst::contains(svg, "<text x='260' y='45.0' class='val'"));
  EXPECT_TRUE(kst::contains(svg, "class='fill r-gpu off'/>"));
  EXPECT_TRUE(svg.ends_with("<line x1='250' x2='250' y1='0' y2='62' class='base'/></svg>"));
  // Without bars there is no svg element, not an empty one.
  EXPECT_EQ(ks::report::_workloadChart({}), "");
}

// Identical cards differ only in their number: a cut label keeps it, so each bar names its card.
TEST(ReportCharts, CutLabelsKeepTheCardNumber) {
  using ks::report::ChartBar;
  const std::string card = "NVIDIA GeForce RTX 4090 (cuBLASLt) #";
  const std::string svg = ks::report::_workloadChart(
      {{card + "1", "gpu", 2.0, "fp16", false}, {card + "12", "gpu", 1.0, "fp16", false},
       {std::string(31, 'x') + " #", "gpu", 1.0, "fp16", false}, {"short (cuBLASLt) #2", "gpu", 1.0, "fp16", false}});
  // 26 + "…" + " #1" and 25 + "…" + " #12": 30 code points each, as every cut label.
  EXPECT_TRUE(kst::contains(svg, ">NVIDIA GeForce RTX 4090 (c\xE2\x80\xA6 #1</text>")) << svg;
  EXPECT_TRUE(kst::contains(svg, ">NVIDIA GeForce RTX 4090 (\xE2\x80\xA6 #12</text>")) << svg;
  EXPECT_TRUE(kst::contains(svg, ">" + std::string(29, 'x') + "\xE2\x80\xA6</text>")) << "a bare \" #\" is no number";
  // At 19 characters this label is under the limit and is not touched, number or not.
  EXPECT_TRUE(kst::contains(svg, ">short (cuBLASLt) #2</text>"));
  // Labels may lose part of the name, so the tooltip carries all of it.
  EXPECT_TRUE(kst::contains(svg, "<title>" + card + "12: 1.00 TOPS"));
}

TEST(ReportCards, FlagBelowNinetyPercentAndBoxBars) {
  const Json record = kst::reportFixture("cards.json");
  const std::string html = ks::report::_cards(RenderContext::of(record), record);
  EXPECT_TRUE(kst::contains(html, "viewBox='0 0 720 98'")) << "two rows of 46 and 6";
  // The closing quote matters: it keeps the box run's flag, whose class goes on after the word,
  // out of this count.
  EXPECT_EQ(kst::count(html, "class='flag'"), 1u);
  EXPECT_EQ(kst::count(html, "class='flag boxrun'"), 1u);
  EXPECT_EQ(kst::count(html, "class='fill r-gpu boxrun'"), 1u);
  EXPECT_TRUE(kst::contains(html, "dGPU 2 !</text>")) << html;
  // The percentage is rounded for print, so a card just under the limit is flagged and still reads
  // 90 %.
  EXPECT_TRUE(kst::contains(html, "<p class='warn'>dGPU 2 (RTX 4090): 90 % of the identical cards"));
  EXPECT_TRUE(kst::contains(html, "<h3>2 GPUs &middot; RTX 4090</h3>"));

  Json even = record;  // exactly 90 % is not flagged
  even["scores"]["targets"]["cublaslt:gpu1"]["peak"]["tops"] = 270.0;  // 270 / 300
  // The box run has its own comparison, so it is put on the limit as well: 288 / 320 = 0.9.
  even["scores"]["box"]["gpu"]["card_tops"] = Json::array({320.0, 288.0});
  const std::string level = ks::report::_cards(RenderContext::of(even), even);
  // Left without its closing quote, the pattern rules out both kinds of flag.
  EXPECT_FALSE(kst::contains(level, "class='flag")) << level;
  EXPECT_FALSE(kst::contains(level, "<p class='warn'>"));

  Json solo = record;
  solo["scores"].asObject().erase("box");
  const std::string noBox = ks::report::_cards(RenderContext::of(solo), solo);
  // With no box run each row needs 28 instead of 46, so the height falls from 98 to 2 * 28 + 6 =
  // 62.
  EXPECT_TRUE(kst::contains(noBox, "viewBox='0 0 720 62'"));
  EXPECT_FALSE(kst::contains(noBox, "boxrun"));
  EXPECT_FALSE(kst::contains(noBox, "In the box run"));
}

TEST(ReportPlacement, GrowthFloorAndTrueShares) {
  // A share is a fraction of 1. Segments of share 0 still get a growth of 0.004, while the title
  // text gives the true share. A segment with an empty dev is coloured as CPU. The missing handoff
  // count reads 0, and Gather, which has no cost_pct, gets no percentage.
  const std::string strip = ks::report::_placementStrip(Json::parse(
      R"({"accel_pct": 99.5, "segments": [{"dev": "NPU", "count": 40, "share": 1}, {"dev": "", "count": 2, "share": 0},
           {"count": 1, "share": -1}], "fallback_top": [{"op": "Softmax", "count": 2, "cost_pct": 0.25}, {"op": "Gather", "count": 1}]})"));
  EXPECT_TRUE(kst::contains(strip, "<i class='seg r-npu' style='flex-grow:1.0000' title='NPU: 40 ops, 100.0%'></i>"));
  EXPECT_TRUE(kst::contains(strip, "<i class='seg r-cpu' style='flex-grow:0.0040' title=': 2 ops, 0.0%'></i>"));
  // python3 -c "print('%.0f' % 99.5, '%.1f' % 0.25)"  -> 100 0.2
  EXPECT_TRUE(kst::contains(strip, "100% on accelerator &middot; 0 device handoffs &middot; <br>Fell back to CPU: Softmax &times;2 (0.2%), Gather &times;1</div>"))
      << strip;
  // A missing share is treated like a share of 0, so both segments get the floor.
  const std::string zeros = ks::report::_placementStrip(Json::parse(R"({"segments": [{"dev": "GPU"}, {"dev": "CPU", "share": 0}]})"));
  EXPECT_EQ(kst::count(zeros, "flex-grow:0.0040"), 2u);
  EXPECT_EQ(ks::report::_placementStrip(Json::parse(R"({"segments": []})")), "");
}

// The rows cover the fallbacks as well as the formats. An unknown task metric prints under its own
// name, a missing SNR shows the dash, and a missing p10 reads 0.0000. Flips are counted against
// n_decisive, so the cell says 2/50 while n=64 stays in the title. 0.8125 is an exact tie and goes
// to the even 0.812; 0.00125 is stored slightly above the tie and gives 0.0013.
TEST(ReportMeasurements, AgreementCell) {
  struct Case {
    const char* stats;
    const char* cell;
  } cases[] = {
      {R"({"fidelity_task": ["argmax_agree", 0.985]})", "<span title='SNR \xE2\x80\x94 dB'>98.5% match</span>"},
      {R"({"fidelity_task": ["token_cosine", 0.99994], "fidelity_db": 40.25})", "<span title='SNR 40.2 dB'>0.9999 cos</span>"},
      {R"({"fidelity_task": ["iou", 0.5]})", "<span title='SNR \xE2\x80\x94 dB'>0.5000 iou</span>"},
      {R"({"fidelity_cos": 1})", "<span title='SNR \xE2\x80\x94 dB'>1.0000 cos</span>"},
      {R"({})", "<span title='SNR \xE2\x80\x94 dB'>\xE2\x80\x94</span>"},
      {R"({"eval": {"mean_kl": 0.00125, "flips": 2, "n_decisive": 50, "n": 64}})",
       "<span title='n=64'>KL 0.0013 \xC2\xB7 2/50 flips</span>"},
      {R"({"eval": {"miou": 0.8125, "n": 8}, "gate_margin": {"bound": "miou", "slack": 0.01}})",
       "<span title='n=8 \xC2\xB7 binding bound miou slack 0.01'>mIoU 0.812</span>"},
      {R"({"eval": {"token_cosine": 0.98, "n": 3}})", "<span title='n=3'>tok cos 0.9800</span>"},
      {R"({"eval": {"mean_cosine": 0.9, "n": 3}})", "<span title='n=3'>cos 0.9000 (p10 0.0000)</span>"},
      {R"({"eval": {"n": 3}})", "<span title='n=3'>\xE2\x80\x94</span>"},
  };
  for (const Case& c : cases) EXPECT_EQ(ks::report::_fidelityCell(Json::parse(c.stats)), c.cell) << c.stats;
  // A metric name without its value is refused, not shown as a dash.
  EXPECT_ANY_THROW(ks::report::_fidelityCell(Json::parse(R"({"fidelity_task": ["argmax_agree"]})")));
}

TEST(ReportWorkloads, BestPassingResultPerTargetAndFailedRows) {
  const Json record = kst::reportFixture("roles.json");
  const std::string html = ks::report::_workloads(RenderContext::of(record), record, false);
  // The GPU result with 40 % residency is drawn faint and not scored; the CPU one never is.
  EXPECT_TRUE(kst::contains(html, " \xC2\xB7 only 40% on GPU, not scored"));
  EXPECT_EQ(kst::count(html, " off'/>"), 1u);
  EXPECT_TRUE(kst::contains(html, "<td colspan='7' class='bad'>RuntimeError: device lost</td>"));
  EXPECT_TRUE(kst::contains(html, "<details><summary>All measurements</summary>"));
  // Checks the order of the two headings. If the first were absent, find would return npos, the
  // largest value, and the check would fail.
  EXPECT_LT(html.find("<h3>text_encoder</h3>"), html.find("<h3>ocr_det</h3>"));
  // The last argument selects the peak test instead of the networks, from the same record.
  const std::string peak = ks::report::_workloads(RenderContext::of(record), record, true);
  EXPECT_TRUE(peak.starts_with("<section><h2>Peak test</h2>"));
  EXPECT_TRUE(kst::contains(peak, "<h3>Peak test &middot; 4096&times;4096 &middot; 8 layers</h3>"));
}

TEST(ReportDiagnostics, FiguresFormatsAndTheProbesRemark) {
  const Json diag = kst::reportFixture("diagnostics.json");
  const std::string html = ks::report::_diagnostics(diag);
  // One heading for each of the sixteen cells looked for below.
  EXPECT_EQ(kst::count(html, "<th class='n' title="), 16u);
  for (const char* cell : {"3.1%", "8%", "2.35 ms", "1.12&times;", "98%", "1.85&times;", "3.12&times;", "0.46 ms",
                           "4.2&times;", "0.5 s", "68%", "1.33&times;", "0.98&times;", "12&times;", "1.45&times;", "1.91&times;"})
    EXPECT_TRUE(kst::contains(html, std::string("<td class='n'>") + cell + "</td>")) << cell;
  EXPECT_EQ(kst::count(html, "<tr><td>"), 2u) << "NPU peak tests stay out";
  EXPECT_FALSE(kst::contains(html, "Probes are not part"));

  Json benchmark = diag;
  benchmark["config"] = Json::object({{"probes", "none"}, {"mode", "benchmark"}});
  // Removing the ten probe figures and setting probes to none gives a record of a plain scored
  // run; the remark is expected only then. Entries whose stats are not an object are left as they
  // are.
  for (Json& e : benchmark["entries"].asArray())
    for (const char* k : {"parallel_x", "parallel4_x", "dispatch_ms", "wake_x", "gate_s", "contention_x", "hetero_x",
                          "auto_x", "cache_x", "w4_x"})
      if (e["stats"].isObject()) e["stats"].asObject().erase(k);
  const std::string remark = ks::report::_diagnostics(benchmark);
  EXPECT_TRUE(kst::contains(remark, "Probes are not part of the scored run."));
  // The command as the command-line program knows it.
  EXPECT_TRUE(kst::contains(remark, "<b>Run Diagnostics</b> in the app, or <code>kestrum-cli diagnose</code>.</p>"));
  // A record with nothing for this section yields an empty string, so no bare heading appears.
  EXPECT_EQ(ks::report::_diagnostics(kst::reportFixture("roles.json")), "");
}

TEST(ReportRunTime, HalfEvenWhereTheConsoleRoundsAway) {
  const Json record = kst::reportFixture("roles.json");
  const std::string html = ks::report::_runTime(record);
  // python3 -c "print('%.1f' % 3.25, '%.1f' % 312.25, '%.1f' % 1.25)"  -> 3.2 312.2 1.2
  EXPECT_TRUE(kst::contains(html, "<p class='faint small'>312.2 s in all, 1.2 s of it checking the workload pack."));
  EXPECT_TRUE(kst::contains(html, "<tr><td>onnxruntime:cpu</td><td class='n'>24</td><td class='n'>187.5</td><td class='n'>3.2</td></tr>"))
      << html;
  // The share is taken of the whole wall time: about 3.2 of 312.2 s is 1 %.
  EXPECT_TRUE(kst::contains(html, "<tr><td>queue_s</td><td class='n'>3.2</td><td class='n'>1%</td></tr>"));
  const std::string console = ks::runTimeText(*ks::runTimeView(record));
  // The console view of the same record shows 3.25 as 3.3, where the page has 3.2. The two differ
  // on purpose here and must not be brought into line by sharing one formatter.
  EXPECT_TRUE(kst::contains(console, "3.3")) << console;
  Json zero = record;
  // A wall time of 0 leaves no base for the shares, so the cell shows a dash.
  zero["timing"]["wall_s"] = 0;
  EXPECT_TRUE(kst::contains(ks::report::_runTime(zero), "<td class='n'>&mdash;</td>"));
  EXPECT_EQ(ks::report::_runTime(kst::reportFixture("stopped.json")), "");
}

TEST(ReportSystem, RowsAndIdentifiers) {
  const Json diag = kst::reportFixture("diagnostics.json");
  const std::string html = ks::report::_system(diag);
  EXPECT_TRUE(kst::contains(html, "<tr><th>On AC power</th><td>True</td></tr>"));
  EXPECT_TRUE(kst::contains(html, "<tr><th>NPU</th><td>Ryzen AI NPU driver 1.4.0</td></tr><tr><th>NPU</th><td>Second NPU </td></tr>"));
  EXPECT_TRUE(kst::contains(html, "<tr><th>Runtime: onnxruntime</th><td>1.31.1</td></tr><tr><th>EP device</th><td>CPUExecutionProvider:CPU:1.31.1</td></tr>"));
  EXPECT_FALSE(kst::contains(html, "<th>Arch</th><td>None"));
  EXPECT_TRUE(kst::contains(html, "Every result is the median of 5 fresh-load attempts"));
  // The sentence states the attempts that ran, as the entries' attempt lists hold them.
  auto withAttempts = [&diag](std::vector<size_t> counts) {
    Json r = diag;
    Json entries = Json::array();
    for (size_t n : counts) {
      Json attempts = Json::array();
      for (size_t i = 0; i < n; ++i) attempts.push_back(Json::object({{"ips", 1.0}}));
      entries.push_back(Json::object({{"stats", Json::object({{"attempts", attempts}})}}));
    }
    // A skipped entry without stats must not count as zero attempts: {5, 5} has to read 5, not 0
    // to 5.
    entries.push_back(Json::object({{"skipped", "no variant"}}));
    r["entries"] = entries;
    return ks::report::_system(r);
  };
  EXPECT_TRUE(kst::contains(withAttempts({1, 1}), "Every result is one fresh-load attempt, timed the way apps run"));
  // The range runs from the smallest to the largest count, whatever the order of the entries;
  // equal counts collapse to one number.
  EXPECT_TRUE(kst::contains(withAttempts({9, 3, 5}), "Every result is the median of 3 to 9 fresh-load attempts spread"));
  EXPECT_TRUE(kst::contains(withAttempts({5, 5}), "Every result is the median of 5 fresh-load attempts spread"));
  EXPECT_TRUE(kst::contains(html, "Full method: kestrum.app/methodology.</p>"));
  EXPECT_TRUE(html.ends_with("&middot; record d1a90000-0000-4000-8000-0000000000d1 &middot; machine 01234567-89ab</p></div></section>"));
  Json bare = diag;
  // An absent machine_id drops the last part with its separator, and a null arch drops its row, so
  // neither prints None.
  bare.asObject().erase("machine_id");
  bare["system"]["arch"] = nullptr;
  EXPECT_TRUE(ks::report::_system(bare).ends_with("record d1a90000-0000-4000-8000-0000000000d1</p></div></section>"));
  EXPECT_FALSE(kst::contains(ks::report::_system(bare), "<th>Arch</th>"));
}

// Golden texts: KS_REGENERATE_GOLDEN=1 rewrites them (only on purpose, after looking at the pages).
TEST(ReportGolden, EverySectionOfEveryFixture) {
  const fs::path dir = fs::path(KS_SOURCE_DIR) / "tests" / "fixtures" / "report";
  const fs::path golden = dir / "golden";
  // Only the presence of the variable counts, so setting it to 0 rewrites the files too.
  const bool regenerate = std::getenv("KS_REGENERATE_GOLDEN") != nullptr;
  for (const char* name : {"roles", "units", "cards", "local_only", "diagnostics", "quick", "stopped", "hostile",
                           "unreadable"}) {
    const Json record = kst::reportFixture(std::string(name) + ".json");
    const RenderContext ctx = RenderContext::of(record);
    const std::vector<std::pair<std::string, std::string>> sections{
        {"warnings", ks::report::_warnings(ctx, record, std::nullopt)},
        {"hero", ks::report::_hero(ctx, record, nullptr)},
        {"processors", ks::report::_unitsTable(ctx, record)},
        {"cards", ks::report::_cards(ctx, record)},
        {"large_peak", ks::report::_largePeak(ctx, record)},
        {"engines", ks::report::_targetsTable(ctx, record)},
        {"peak_test", ks::report::_workloads(ctx, record, true)},
        {"networks", ks::report::_workloads(ctx, record, false)},
        {"diagnostics", ks::report::_diagnostics(record)},
        {"run_time", ks::report::_runTime(record)},
        {"system", ks::report::_system(record)},
    };
    std::string text;
    // The section name before each text shows where in the file a difference lies.
    for (const auto& [section, html] : sections) text += "== " + section + "\n" + html + "\n";
    const fs::path file = golden / (std::string(name) + ".txt");
    if (regenerate) {
      fs::create_directories(golden);
      // Binary mode keeps line ends the same on every platform. The temporary stream closes at the
      // end of the statement, so the comparison below reads the finished file.
      std::ofstream(file, std::ios::binary) << text;
    }
    // EXPECT lets the loop go on, so one run reports every fixture that differs.
    EXPECT_EQ(ks::readTextFile(file), text) << "golden text of " << name << " differs (" << file << ")";
  }
}

}  // namespace
