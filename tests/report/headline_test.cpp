// Notes, the headline, its change against the previous run and the tiles.
#include <gtest/gtest.h>

#include "report/render_context.h"
#include "report/report_test_util.h"
#include "report/sections.h"

namespace {

using ks::Json;
using ks::report::RenderContext;
using ks::report::UploadState;

// Renders the notes alone. By default there is no upload state and no shared report; the latter's
// name, when given, becomes the address of the local link.
std::string notes(const Json& record, const std::optional<UploadState>& upload = std::nullopt,
                  std::optional<std::string> shared = std::nullopt) {
  return ks::report::_warnings(RenderContext::of(record, std::move(shared)), record, upload);
}

// These are fragments of the notes' text, not whole notes. A check that one is absent means
// something only while another case finds the same fragment present, so keep both kinds when the
// wording changes.
const char* const kBattery = "Measured on battery power.";
const char* const kLowPower = "Low Power Mode was on.";
const char* const kDiag = "Diagnostics run: one attempt";
const char* const kQuick = "Quick run (short timing windows";
const char* const kNoScore = "so this run has no Kestrum score.";
const char* const kUnverified = "Some real-network results have no accuracy reference";

// The table fixes when a note appears. A missing power field is not battery power, and the number
// 1 counts as low power mode being on. Diagnostics replaces the quick-run note. Only false, not
// null, makes a run not comparable; its reasons are joined with "; ", a number among them as text.
// That note is dropped when the quick-run or diagnostics note covers all the reasons, but one
// further reason such as "stopped" brings back the full list, and so does having no list.
TEST(ReportNotes, EachConditionAndItsExclusions) {
  // Text that matches neither list is not checked, so a case pins only the notes it names.
  struct Case {
    const char* record;
    std::vector<std::string> present, absent;
  } cases[] = {
      {R"({"system": {"on_ac_power": false, "low_power_mode": 1}})", {kBattery, kLowPower}, {kQuick, kDiag}},
      {R"({"system": {}})", {}, {kBattery, kLowPower}},
      {R"({"config": {"mode": "diagnostics", "quick": true}})", {kDiag}, {kQuick}},
      {R"({"config": {"mode": "benchmark", "quick": true}})", {kQuick}, {kDiag}},
      {R"({"comparable": false})",
       {"<b>Note</b> Not comparable with other runs: . Shown, but never used for deltas, personal bests or the results "
        "database.</div>"},
       {}},
      {R"({"comparable": false, "not_comparable_because": ["quick run", 3]})",
       {"Not comparable with other runs: quick run; 3. Shown"}, {}},
      {R"({"comparable": null})", {}, {"Not comparable"}},
      // The quick-run or diagnostics note already says why: no second note repeating it.
      {R"({"config": {"quick": true}, "comparable": false, "not_comparable_because": ["quick run"]})", {kQuick},
       {"Not comparable"}},
      {R"({"config": {"mode": "diagnostics", "quick": true}, "comparable": false,
           "not_comparable_because": ["quick run", "diagnostics run"]})",
       {kDiag}, {"Not comparable"}},
      {R"({"config": {"quick": true}, "comparable": false, "not_comparable_because": ["quick run", "stopped"]})",
       {kQuick, "Not comparable with other runs: quick run; stopped. Shown"}, {}},
      {R"({"config": {"quick": true}, "comparable": false})", {kQuick, "Not comparable with other runs: . Shown"}, {}},
      {R"({"comparable": false, "not_comparable_because": ["quick run"]})",
       {"Not comparable with other runs: quick run."}, {kQuick}},
      {R"({"scores": {"peak": {}}})", {kNoScore}, {}},
      {R"({})", {}, {kNoScore}},
      {R"({"scores": {"delivered": {"cpu": {"verified": false}, "gpu": {"verified": false}}}})", {kUnverified}, {}},
      {R"({"scores": {"kestrum": {"tops": 1, "role": "gpu"},
                      "delivered": {"gpu": {"stable": false}, "cpu": {"stable": false}},
                      "peak": {"gpu": {"stable": false}, "npu": {"stable": false}, "cpu": {"stable": true}}}})",
       {"The NPU peak is unstable", "<b>Note</b> GPU delivered TOPS",
        "<b>Note</b> CPU delivered TOPS"},
       {"The GPU peak", "The CPU peak"}},
  };
  // In the last case the GPU peak is unstable too, yet no "The GPU peak" note may appear: the
  // headline there has the role gpu. The order test below has a cpu headline and does expect that
  // note.
  for (const Case& c : cases) {
    const std::string text = notes(Json::parse(c.record));
    for (const auto& p : c.present) EXPECT_TRUE(kst::contains(text, p)) << c.record << "\n" << text;
    for (const auto& a : c.absent) EXPECT_FALSE(kst::contains(text, a)) << c.record << "\n" << text;
  }
  // Two unverified roles share one note. The table can't show this, since it only asks whether a
  // text occurs at all.
  EXPECT_EQ(kst::count(notes(Json::parse(R"({"scores": {"delivered": {"a": {"verified": false}, "b": {"verified": false}}}})")),
                       kUnverified),
            1u);
}

TEST(ReportNotes, OrderOfInstabilityNotes) {
  const std::string text = notes(Json::parse(R"({"scores": {"kestrum": {"tops": 1, "role": "cpu"},
      "delivered": {"gpu": {"stable": false}, "npu": {"stable": false}}, "peak": {"gpu": {"stable": false}}}})"));
  // The record names gpu before npu, but the NPU note must come first, so the order is not the
  // record's. Delivered notes come before peak notes.
  const size_t npuDelivered = text.find("NPU delivered"), gpuDelivered = text.find("GPU delivered"),
               gpuPeak = text.find("The GPU peak");
  EXPECT_LT(npuDelivered, gpuDelivered);
  EXPECT_LT(gpuDelivered, gpuPeak);
}

TEST(ReportNotes, LocalOnlyNoticeWithEachUploadState) {
  // Two targets match the local-only rule and one doesn't; the notice must still appear once, not
  // once for each target.
  Json record = Json::parse(R"({"targets": [{"id": "onnxruntime:trt-rtx-gpu"}, {"id": "onnxruntime:trt-rtx-gpu-2"},
                                             {"id": "onnxruntime:cuda-gpu"}]})");
  // With no upload state the notice links to the local shared file and no public result is
  // claimed.
  const std::string none = notes(record, std::nullopt, "x.shared.html");
  EXPECT_EQ(kst::count(none, "<div class='warn' role='note'><b>TensorRT for RTX: local only (NVIDIA licence).</b>"), 1u);
  EXPECT_TRUE(kst::contains(none, "What is uploaded, without TensorRT for RTX: <a href='x.shared.html'>the shared report</a>.</div>"));
  EXPECT_FALSE(kst::contains(none, "Your public result"));

  // A queued upload has no id yet, so the local link stays and the text says that the public one
  // will follow.
  const std::string queued = notes(record, UploadState{"queued", std::nullopt}, "x.shared.html");
  EXPECT_TRUE(kst::contains(queued, "the shared report</a> (queued: the link to the uploaded result appears once it is sent).</div>"));

  const std::string sent = notes(record, UploadState{"sent", "abcdefabcdef0000"}, "x.shared.html");
  // The page address takes the first 12 characters of the id, in capitals and in groups of four:
  // abcdefabcdef0000 becomes ABCD-EFAB-CDEF, and the final 0000 is not shown.
  const std::string link = ks::verifyPageBase() + "ABCD-EFAB-CDEF";
  // The visible link text is the address without its scheme; the 3 skips "://".
  const std::string bare = link.substr(link.find("://") + 3);
  // The public result must open the notes, before the licence notice, hence starts_with and not a
  // plain search.
  EXPECT_TRUE(sent.starts_with("<div class='warn' role='note'><b>Your public result:</b> <a href='" + link + "'>" + bare +
                               "</a></div>"))
      << sent;
  EXPECT_TRUE(kst::contains(sent, "The uploaded result, without TensorRT for RTX: <a href='" + link + "'>" + bare +
                                      "</a> (<a href='x.shared.html'>local copy</a>).</div>"));
  // A re-render without a shared sibling still links, with an empty address.
  EXPECT_TRUE(kst::contains(notes(record), "<a href=''>the shared report</a>"));
}

struct DeltaCase {
  const char* history;
  // In percent against the chosen earlier run; nullopt means there is no run to compare with,
  // which is not the same as a change of 0.0.
  std::optional<double> delta;
};

TEST(ReportDelta, AgainstTheLastComparableRowOfTheSameScoreVersion) {
  const Json record = Json::parse(
      R"({"id": "me", "comparable": true, "score_version": "3.3", "scores": {"kestrum": {"tops": 12.0}}})");
  // In the second case row b is used: (12 - 15) / 15 * 100 = -20. Row a is older, and the rows
  // after b each fail one condition: not comparable, another score version, a score that is true
  // and not a number, a score of zero, and the record's own row. If the record's own row is the
  // only one, there is no delta.
  DeltaCase cases[] = {
      {R"([{"id": "a", "comparable": true, "score_version": "3.3", "score": 12.0}])", 0.0},
      {R"([{"id": "a", "comparable": true, "score_version": "3.3", "score": 10.0},
           {"id": "b", "comparable": true, "score_version": "3.3", "score": 15.0},
           {"id": "c", "comparable": false, "score_version": "3.3", "score": 1.0},
           {"id": "d", "comparable": true, "score_version": "3.2", "score": 1.0},
           {"id": "e", "comparable": true, "score_version": "3.3", "score": true},
           {"id": "f", "comparable": true, "score_version": "3.3", "score": 0},
           {"id": "me", "comparable": true, "score_version": "3.3", "score": 1.0}])",
       -20.0},
      {R"([{"id": "me", "comparable": true, "score_version": "3.3", "score": 6.0}])", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const DeltaCase& c : cases) {
    const Json rows = Json::parse(c.history);
    EXPECT_EQ(ks::report::_delta(record, &rows.asArray()), c.delta) << c.history;
  }
  const Json rows = Json::parse(R"([{"id": "a", "comparable": true, "score_version": "3.3", "score": 10.0}])");
  // The history row would give +20%, so the missing delta can only come from the record's own
  // flag.
  Json notComparable = record;
  notComparable["comparable"] = false;
  EXPECT_EQ(ks::report::_delta(notComparable, &rows.asArray()), std::nullopt);
  EXPECT_EQ(ks::report::_delta(record, nullptr), std::nullopt);
}

// Renders the hero alone. The history is passed on as a pointer into the caller's Json, and null
// stands for no history at all.
std::string hero(const Json& record, const Json* history = nullptr) {
  return ks::report::_hero(RenderContext::of(record), record, history ? &history->asArray() : nullptr);
}

TEST(ReportHero, DeltaLineSigns) {
  const Json record = Json::parse(
      R"({"id": "me", "comparable": true, "score_version": "3.3", "scores": {"kestrum": {"tops": 12.345}}})");
  // python3 -c "p=12.345/(1-0.03456); print('%.1f' % abs((12.345-p)/p*100))"  -> 3.5
  const Json fall = Json::parse(R"([{"id": "a", "comparable": true, "score_version": "3.3", "score": 12.786868}])");
  // The fall is (12.345 - 12.786868) / 12.786868, about -3.456%, shown as 3.5 behind a minus
  // entity. An unchanged score still gets a line, with a plus sign.
  const Json same = Json::parse(R"([{"id": "a", "comparable": true, "score_version": "3.3", "score": 12.345}])");
  EXPECT_TRUE(kst::contains(hero(record, &fall), "<br>&minus;3.5% vs previous run</div>")) << hero(record, &fall);
  EXPECT_TRUE(kst::contains(hero(record, &same), "<br>+0.0% vs previous run</div>"));
}

TEST(ReportHero, WithoutAScore) {
  // The whole markup is compared, so this also fixes that an empty record gives an empty tile box
  // and no delta line.
  EXPECT_EQ(hero(Json::object()),
            "<section class='hero'><div class='hero-main'><div class='hero-num muted'>&mdash;</div><div "
            "class='hero-label'>Kestrum score</div><div class='hero-sub'>No peak-test result with verified math in "
            "this run.</div></div><div class='tiles'></div></section>");
}

// A record may hold NaN where a figure should be (the host's reader takes it): the hero and its tiles
// say the dash, not "nan".
TEST(ReportHero, FiguresThatDidNotHappenReadAsTheDash) {
  const std::string text = hero(Json::parse(
      R"({"scores": {"kestrum": {"tops": NaN, "role": "gpu", "name": "g", "precision": "fp16"},
                     "peak": {"gpu": {"tops": Infinity, "precision": "fp16", "name": "g"}},
                     "delivered": {"gpu": {"tops": NaN}}}})"));
  EXPECT_TRUE(kst::contains(text, "<div class='hero-num'>\u2014<span class='hero-unit'> TOPS</span></div>")) << text;
  EXPECT_TRUE(kst::contains(text, "<div class='tile-v'>\u2014</div><div class='tile-l'>GPU peak TOPS")) << text;
  EXPECT_TRUE(kst::contains(text, "<div class='tile-v'>\u2014</div><div class='tile-l'>GPU delivered TOPS")) << text;
  EXPECT_TRUE(kst::contains(text, "Real networks (delivered TOPS, geometric mean): GPU \u2014")) << text;
  // These two searches cover the whole hero, so even a harmless word or class name containing
  // "nan" or "inf" would fail them.
  EXPECT_FALSE(kst::contains(text, "nan")) << text;
  EXPECT_FALSE(kst::contains(text, "inf")) << text;
}

TEST(ReportHero, RoleFallbackOfTheSourceIsEscaped) {
  // The record has neither name nor precision: the target takes the name's place and the precision
  // reads NONE. Role and target come from the record, so their markup characters must be escaped.
  const std::string text = hero(Json::parse(R"({"scores": {"kestrum": {"tops": 1, "role": "<x>", "target": "t&"}}})"));
  EXPECT_TRUE(kst::contains(text, "Kestrum score &middot; &lt;x&gt; &middot; t&amp; &middot; NONE</div>")) << text;
}

TEST(ReportHero, UnitRecordsShowUnitTilesAndRoleRecordsRoleTiles) {
  const std::string units = hero(kst::reportFixture("units.json"));
  EXPECT_TRUE(kst::contains(units, "<div class='tile-l'>dGPU peak TOPS &middot; FP8 &middot; large batch &middot; RTX 4070 (cuBLASLt)</div>"))
      << units;
  // The opening tag is part of the search, because "GPU peak TOPS" alone would also match the dGPU
  // tile above.
  EXPECT_FALSE(kst::contains(units, "<div class='tile-l'>GPU peak TOPS"));
  const std::string roles = hero(kst::reportFixture("roles.json"));
  EXPECT_TRUE(kst::contains(roles, "<div class='tile-l'>NPU peak TOPS &middot; A8W8 &middot; Hexagon NPU (QNN) &middot; unstable</div>"));
  EXPECT_FALSE(kst::contains(roles, "iGPU"));
}

TEST(ReportHero, LanguageModelTileTakesTheFastestRole) {
  // The first case picks the GPU, as 1234.5 beats 18.04. Both figures are halves and round to the
  // even neighbour: 1234.5 to 1,234 and 45.5 to 46. In the second case both roles reach 5 and the
  // NPU is shown. A null or missing speed gives no tile.
  struct Case {
    const char* llm;
    std::string tile;  // empty: no tile
  } cases[] = {
      {R"({"m": {"cpu": {"tokens_per_s": 18.04, "on_accel": true}, "gpu": {"tokens_per_s": 1234.5, "residency_pct": 45.5}}})",
       // python3 -c "print('{:,.0f}'.format(1234.5), '%.0f' % 45.5)"  -> 1,234 46
       "<div class='tile-v'>1,234</div><div class='tile-l'>tokens/s &middot; m (GPU, only 46% on GPU)</div>"},
      {R"({"m": {"npu": {"tokens_per_s": 5, "on_accel": 1}, "gpu": {"tokens_per_s": 5}}})",
       "<div class='tile-v'>5</div><div class='tile-l'>tokens/s &middot; m (NPU)</div>"},
      {R"({"m": {"npu": {"tokens_per_s": null}, "gpu": {}}})", ""},
      {R"({"m": {}})", ""},
  };
  for (const Case& c : cases) {
    const std::string text = hero(Json::parse(std::string(R"({"scores": {"llm": )") + c.llm + "}}"));
    if (c.tile.empty())
      EXPECT_FALSE(kst::contains(text, "tokens/s")) << c.llm;
    else
      EXPECT_TRUE(kst::contains(text, c.tile)) << c.llm << "\n" << text;
  }
  // A speed given as text is an error that throws, unlike null, which just leaves the tile out.
  EXPECT_ANY_THROW(hero(Json::parse(R"({"scores": {"llm": {"m": {"gpu": {"tokens_per_s": "fast"}}}}})")));
}

}  // namespace
