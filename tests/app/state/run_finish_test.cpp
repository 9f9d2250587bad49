// Finishing a completed run against the history: the delta, the new best, the reasons, the line
// without a score, and what the status says when keeping fails.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "app/state/home_model.h"
#include "app/state/run_session.h"
#include "app/state/stores.h"
#include "core/config/settings.h"
#include "core/worker/worker_test_util.h"
#include "tests/app/state/app_fixture.h"

namespace kst {
namespace {

using ks::Json;
using ks::JsonArray;
using namespace ks::app;
// Presses the real run button and lets the real session finish a run against a stub engine host,
// then checks the home state, the beats and the opened reports. The stub posts prepared answers to
// the UI queue, so the test has to pump that queue until the session says its upload step has
// settled. Most tests go through finish(), which sets up folder, history and container in that
// order; the late upload test builds its own to overlap two runs. The box note is also checked
// directly on records.
const std::string D = "  \xC2\xB7  ";

// Answers every call at once with what the test set.
class StubHost : public EngineHost {
 public:
  Json record;
  KeepResult kept;
  // Empty stands for a report that could not be written.
  std::optional<std::string> report;
  // When set, a report written with an upload state is not answered until the test releases it.
  bool holdUploadReports = false;
  std::vector<std::function<void()>> held;
  void run(const ks::RunConfig&, EventSink, StopTest, Reply<Json> done) override {
    // The answer is posted and not given inside the call, so the session has returned from run
    // before it arrives. The record is read when the posted task runs.
    UiQueue::main().post([this, done] { done(Outcome<Json>(record)); });
  }
  // Never answers, so a preview stays open for the whole test.
  void preview(const ks::RunConfig&, Reply<Preview>) override {}
  void keep(const Json&, std::function<void(KeepResult)> done) override {
    UiQueue::main().post([this, done] { done(kept); });
  }
  void writeReport(const Json&, const std::optional<ks::report::UploadState>& upload,
                   std::function<void(std::optional<std::string>)> done) override {
    // The first report of a run carries no upload state and is still answered, so the run can
    // complete while its later rewrite waits.
    if (upload && holdUploadReports) {
      // Keeps the callback for the test to call at a moment of its choosing. The fixed path makes
      // a late answer easy to recognise.
      held.push_back([done] { done(std::string("/earlier-run-with-code.html")); });
      return;
    }
    UiQueue::main().post([this, done] { done(report); });
  }
  void installKeyStore(std::function<void(std::string)>) override {}
};

// A comparable, stable record with one entry and the same TOPS as its score. The role and
// precision give the "GPU FP16" part of the lines, and the id is also the name of the sent file in
// the late upload test.
Json scoredRecord(double tops) {
  return Json::object({{"id", "0b5ef0d2-7d0e-4b6e-a1de-3c7d0b0e1f22"}, {"comparable", true},
                       {"entries", Json::array({Json::object({{"workload", "net"}, {"stats", Json::object({{"tops", tops}})}})})},
                       {"scores", Json::object({{"kestrum", Json::object({{"tops", tops}, {"role", "gpu"}, {"precision", "fp16"},
                                                                          {"stable", true}})}})}});
}

// The default version counts as the current one; a row with "3.2" gives no delta and leads to "new
// score version".
Json historyRow(double score, std::string version = "3.3") {
  return Json::object({{"id", "x"}, {"score", score}, {"score_version", std::move(version)}, {"comparable", true}});
}

// Holds copies, so the results can be read after the container and the folder are gone.
struct Finished {
  std::vector<Beat> beats;
  HomeState state;
  std::vector<std::string> opened;
};

Finished finish(const JsonArray& history, const Json& record, KeepResult kept = {std::string("/r.json")},
                const std::function<void(StubHost&, RunSession&)>& before = nullptr) {
  ::setenv("KSUI_TEST_MODE", "1", 1);
  ks::testing::TempDir t;
  ks::setSetting("terms_accepted", Json(ks::kTermsVersion), t.path());
  // Written before the container is made, so the session finds the earlier runs when it compares
  // the score.
  if (!history.empty()) std::ofstream(t.path() / "history_v2.json") << Json(history).dump();
  auto host = std::make_shared<StubHost>();
  host->record = record;
  host->kept = kept;
  host->report = (t.path() / "report.html").string();
  const AppEnv env = appEnvAt(t.path());
  Finished out;
  // The opener is replaced by one that notes the path, so no report is really opened and the tests
  // can count the attempts.
  ksui::Container c({appEnvProvider.overrideWithValue(env), engineHostProvider.overrideWithValue(std::shared_ptr<EngineHost>(host)),
                     reportOpenerProvider.overrideWithValue([&](const std::string& p) { out.opened.push_back(p); })});
  auto sub = c.notifier(homeProvider).listenBeats([&](const Beat& b) { out.beats.push_back(b); });
  RunSession& session = *c.read(runSessionProvider);
  bool settled = false;
  // Set before the press so that the signal cannot be missed. It comes after the run, the keep and
  // the report, so the state read below is the final one.
  session.onUploadSettled = [&] { settled = true; };
  // Last chance to change the host or session: everything is wired, but nothing has started.
  if (before) before(*host, session);
  EXPECT_EQ(c.notifier(runControllerProvider).press(), PressOutcome::started);
  // Pumps the UI queue for at most 30 s; a run that never settles fails here instead of hanging.
  EXPECT_TRUE(pumpUntil([&] { return settled; }, 30));
  out.state = c.read(homeProvider);
  return out;
}

// Gives the first count-up, or null when the run had no score to count to. The pointer goes into
// the beats of the argument, so it is good only while that object lives.
const CountUpBeat* countUp(const Finished& f) {
  for (const Beat& b : f.beats)
    if (auto c = std::get_if<CountUpBeat>(&b)) return c;
  return nullptr;
}

TEST(RunFinish, TheScoreLinesAgainstTheHistory) {
  const std::string base = "Kestrum  11.0 TOPS" + D + "GPU FP16";
  struct Case {
    const char* name;
    JsonArray history;
    std::vector<std::string> lines;
    bool newBest;
  };
  // The last history row is the previous run, while the best is taken over all of them. For 11.0
  // after 12 and 10 the delta is (11 - 10) / 10 = +10.0 %, but 12 stays the best; after 10 and 9
  // it is 2 / 9 = +22.2 % and a new best.
  const std::vector<Case> cases = {
      {"12 then 10: +10.0 against the last, not a best", {historyRow(12.0), historyRow(10.0)},
       {base + D + "+10.0% vs prev", base + D + "+10.0%", "Kestrum 11.0 TOPS \xC2\xB7 +10%", base}, false},
      {"10 and 9: a best, +22.2 against the last", {historyRow(10.0), historyRow(9.0)},
       {base + D + "+22.2%" + D + "best", base + D + "new best", "Kestrum 11.0 TOPS \xC2\xB7 best", base}, true},
      {"equal to the best is no best", {historyRow(11.0)},
       {base + D + "+0.0% vs prev", base + D + "+0.0%", "Kestrum 11.0 TOPS \xC2\xB7 +0%", base}, false},
      {"only older comparable versions: new score version", {historyRow(30.0, "3.2")},
       {base + D + "new score version", base}, false},
      {"no history at all: the base alone", {}, {base}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Finished f = finish(c.history, scoredRecord(11.0));
    const CountUpBeat* up = countUp(f);
    // Stops this test before the pointer is used when no count-up was sent.
    ASSERT_NE(up, nullptr);
    // The whole list is compared, from the longest text to the bare base, so both the wording and
    // the order of the shorter forms are fixed.
    EXPECT_EQ(up->telemetry, c.lines);
    EXPECT_EQ(up->newBest, c.newBest);
    EXPECT_EQ(up->processor, "11.0 TOPS");
    EXPECT_EQ(f.state.titleScore, std::optional<double>(11.0));
    EXPECT_EQ(f.state.targetTitle, "KESTRUM SCORE");
    EXPECT_EQ(f.opened.size(), 1u);
  }
}

TEST(RunFinish, AScoreThatCannotBeComparedSaysWhy) {
  const std::string base = "Kestrum  11.0 TOPS" + D + "GPU FP16";
  struct Case {
    const char* name;
    Json comparable;
    Json stable;
    std::vector<std::string> lines;
  };
  // The history would give a delta and a best: neither is shown for a score that cannot be compared.
  const std::vector<Case> cases = {
      {"not comparable", Json(false), Json(true), {base + D + "not comparable", base}},
      {"an unstable score names that before anything else", Json(false), Json(false), {base + D + "unstable", base}},
      {"comparable but unstable: the delta still shows", Json(true), Json(false),
       {base + D + "+22.2%" + D + "best", base + D + "new best", "Kestrum 11.0 TOPS \xC2\xB7 best", base}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json record = scoredRecord(11.0);
    record.set("comparable", c.comparable);
    Json scores = record.get("scores");
    Json block = scores.get("kestrum");
    block.set("stable", c.stable);
    scores.set("kestrum", block);
    // The changed block is set back level by level, so that the new flag reaches the record.
    record.set("scores", scores);
    // 11.0 after 10 and 9 would be +22.2 % and a best, so a line without them shows that they were
    // held back.
    Finished f = finish({historyRow(10.0), historyRow(9.0)}, record);
    const CountUpBeat* up = countUp(f);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->telemetry, c.lines);
  }
}

TEST(RunFinish, TheStatusNamesADiagnosticsRunAndAMissingReport) {
  struct Case {
    const char* name;
    bool diagnostics;
    bool report;
    std::string pattern;
  };
  const std::vector<Case> cases = {
      {"a diagnostics run", true, true, "Diagnostics complete" + D + "[0-9]{2}:[0-9]{2}"},
      {"no report was written", false, false, "Complete" + D + "[0-9]{2}:[0-9]{2}" + D + "report unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Finished f = finish({}, scoredRecord(2.0), {std::string("/r.json")}, [&](StubHost& host, RunSession& session) {
      // Queued before the press, so the run about to start is the diagnostics run.
      if (c.diagnostics) session.queueDiagnostics();
      if (!c.report) host.report.reset();
    });
    ASSERT_TRUE(f.state.progressText);
    // The clock time varies, so a pattern stands in for it. The whole text must match, so an extra
    // part at the end fails too.
    EXPECT_TRUE(std::regex_match(*f.state.progressText, std::regex(c.pattern))) << *f.state.progressText;
    EXPECT_EQ(f.state.reportPath.has_value(), c.report);
    EXPECT_EQ(f.opened.size(), c.report ? 1u : 0u) << "nothing is opened without a report";
  }
}

TEST(RunFinish, ARunWithoutAScoreSaysThePeakTestDidNotRun) {
  Json record = scoredRecord(1.0);
  // The scores keep an empty block for the targets but have no "kestrum" block, which is the case
  // of a run without a score.
  record.set("scores", Json::object({{"targets", Json::object()}}));
  Finished f = finish({}, record);
  // With no score there is nothing to count up to, so the line is found in the state and not in a
  // beat.
  EXPECT_EQ(countUp(f), nullptr);
  EXPECT_EQ(f.state.telemetry, std::vector<std::string>{"Kestrum  \xE2\x80\x94" + D + "peak test did not run"});
  EXPECT_FALSE(f.state.titleScore);
  EXPECT_TRUE(f.state.titlePartial);
}

TEST(RunFinish, TheStatusSaysSavedLocallyOnlyOnlyWhenTheRecordWasWritten) {
  // This result has both a path and an error: the record was written and a later step failed,
  // which is what "saved locally only" means.
  KeepResult queueFailed{std::string("/r.json"), true, std::nullopt, false, false, std::string("queueing the submission: disk full")};
  Finished f = finish({}, scoredRecord(2.0), queueFailed);
  ASSERT_TRUE(f.state.progressText);
  EXPECT_NE(f.state.progressText->find(D + "saved locally only" + D + "see last_error.txt"), std::string::npos)
      << *f.state.progressText;
  // Without a path nothing was written, so the status must say "not saved" and must not claim a
  // local copy.
  KeepResult notSaved{std::nullopt, false, std::nullopt, false, false, std::string("saving the record: disk full")};
  f = finish({}, scoredRecord(2.0), notSaved);
  EXPECT_EQ(f.state.progressText->find("saved locally only"), std::string::npos) << *f.state.progressText;
  EXPECT_NE(f.state.progressText->find(D + "not saved" + D + "see last_error.txt"), std::string::npos);
  // The state also flags the error log, to go with the text that points to last_error.txt.
  EXPECT_TRUE(f.state.errorLog);
}

TEST(RunFinish, ALateUploadOfAnEarlierRunNeverTouchesTheNextRun) {
  ::setenv("KSUI_TEST_MODE", "1", 1);
  ks::testing::TempDir t;
  ks::setSetting("terms_accepted", Json(ks::kTermsVersion), t.path());
  auto host = std::make_shared<StubHost>();
  host->record = scoredRecord(3.0);
  host->kept = KeepResult{std::string("/r.json")};
  host->report = (t.path() / "report.html").string();
  // Keeps the first run's upload step open, so that the second run can start before it ends.
  host->holdUploadReports = true;
  // The record's submission was sent: the upload step writes the report again with its code.
  std::filesystem::create_directories(t.path() / "outbox" / "sent");
  // The file name is the id from scoredRecord, which is how the session finds the receipt. The
  // response is a JSON text inside the JSON, hence the escaped quotes.
  std::ofstream(t.path() / "outbox" / "sent" / "0b5ef0d2-7d0e-4b6e-a1de-3c7d0b0e1f22.json")
      << R"({"receipt": {"response": "{\"receipt_sha256\": \"abcdef0123456789abcdef\"}"}})";
  const AppEnv env = appEnvAt(t.path());
  std::vector<std::string> opened;
  ksui::Container c({appEnvProvider.overrideWithValue(env), engineHostProvider.overrideWithValue(std::shared_ptr<EngineHost>(host)),
                     reportOpenerProvider.overrideWithValue([&](const std::string& p) { opened.push_back(p); })});
  RunSession& session = *c.read(runSessionProvider);
  RunController& rc = c.notifier(runControllerProvider);
  ASSERT_EQ(rc.press(), PressOutcome::started);
  ASSERT_TRUE(pumpUntil([&] { return !host->held.empty(); }, 30)) << "the upload's report rewrite was asked for";
  // The code is the first 12 digits of the receipt hash in capitals, in groups of four:
  // "abcdef012345" becomes ABCD-EF01-2345.
  EXPECT_EQ(c.read(homeProvider).uploadNote, std::optional<std::string>("sent" + D + "ABCD-EF01-2345"));
  // The next run starts while the earlier run's upload still waits.
  host->holdUploadReports = false;
  bool settled = false;
  session.onUploadSettled = [&] { settled = true; };
  // The press starts a run although the earlier upload is still open, so a waiting upload does not
  // keep the button busy.
  ASSERT_EQ(rc.press(), PressOutcome::started);
  // Released after the second press, so the old answer lands while the new run is the current one.
  // This order is the point of the test.
  for (auto& release : host->held) release();
  ASSERT_TRUE(pumpUntil([&] { return settled; }, 30));
  // The held path must reach neither the state nor the opener, since both now belong to the new
  // run.
  EXPECT_NE(c.read(homeProvider).reportPath, std::optional<std::string>("/earlier-run-with-code.html"));
  EXPECT_TRUE(std::find(opened.begin(), opened.end(), "/earlier-run-with-code.html") == opened.end())
      << "the earlier run's report is not opened over the new run";
}

// A record of identical discrete cards: solo peak TOPS per card (unit ids gpu-like "#1", "#2", ...)
// and, when given, the box block of the role.
Json cardsRecord(const std::vector<double>& solo, Json box = Json()) {
  JsonArray targets;
  Json perTarget = Json::object();
  for (size_t i = 0; i < solo.size(); ++i) {
    // Numbers start at 1, in the target id and in the device id alike. The cards share kind and
    // model, so the suffix alone tells them apart.
    const std::string id = "ort:gpu" + std::to_string(i + 1);
    targets.push_back(Json::object({{"id", id}, {"backend", "ort"}, {"role", "gpu"}, {"name", id}, {"vendor", "x"},
                                    {"device", Json::object({{"kind", "dgpu"}, {"model", "NVIDIA A"},
                                                             {"id", "pci-10de-1#" + std::to_string(i + 1)}})}}));
    // Keyed by the same id as the target above, which ties a card's peak to its device.
    perTarget.set(id, Json::object({{"role", "gpu"}, {"peak", Json::object({{"tops", solo[i]}})}}));
  }
  Json scores = Json::object({{"targets", perTarget}});
  // Left out when no box is given, so the note then has solo figures alone to go by.
  if (!box.isNull()) scores.set("box", Json::object({{"gpu", box}}));
  return Json::object({{"targets", Json(targets)}, {"scores", scores}});
}

TEST(RunFinish, TheBoxNoteNamesTheBoxTotalAndEveryCardBelow90Percent) {
  // python3 -c "print(f'{89.6*100/100:.0f}', 89.6*100/100 < 90, f'{40*100/45:.0f}')" -> 90 True 89
  const Json box = Json::object({{"pool", "nvidia"}, {"cards", 2}, {"model", "NVIDIA A"}, {"config", "fp16"}, {"tops", 90.0},
                                 {"per_card", Json::array({Json::object({{"unit", "pci-10de-1#1"}}),
                                                           Json::object({{"unit", "pci-10de-1#2"}})})},
                                 {"card_tops", Json::array({50.0, 40.0})}});
  struct Case {
    const char* name;
    Json record;
    std::optional<std::string> note;
  };
  // The percentages fit the median of the cards: for 100, 100, 80 and 70 it is 90, so 80 gives 89
  // % and 70 gives 78 %. The limit is tested before rounding, so 89.6 is flagged although it
  // prints as 90 %. In the box the median of 50 and 40 is 45, so card 2 gets 89 %, lower than its
  // solo 100 %.
  const std::vector<Case> cases = {
      {"no identical cards: no note", scoredRecord(1.0), std::nullopt},
      {"a card at 89.6 % is flagged at 90 %", cardsRecord({100.0, 100.0, 89.6}), "! dGPU 3 at 90 %"},
      {"a card at exactly 90 % is not flagged", cardsRecord({100.0, 100.0, 90.0}), std::nullopt},
      {"the box line, then the lower of a card's solo and box percent", cardsRecord({100.0, 100.0}, box),
       "NVIDIA GPU total 90.0 TOPS \xC2\xB7 2 \xC3\x97 A \xC2\xB7 FP16" + D + "! dGPU 2 at 89 %"},
      {"two cards below 90 % each get their part", cardsRecord({100.0, 100.0, 80.0, 70.0}),
       "! dGPU 3 at 89 %" + D + "! dGPU 4 at 78 %"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(boxNoteOf(c.record), c.note);
  }
}

TEST(RunFinish, ACompletedRunShowsItsBoxNote) {
  Json record = cardsRecord({100.0, 100.0, 89.6});
  // Joins the two kinds of record: the cards bring the targets and solo peaks, the scored record
  // brings what a finished run needs.
  for (const char* key : {"id", "comparable", "entries"}) record.set(key, scoredRecord(11.0).get(key));
  Json scores = record.get("scores");
  // Added beside the per-target scores and not in place of them, since the note needs those and
  // the title needs the score.
  scores.set("kestrum", scoredRecord(11.0).get("scores").get("kestrum"));
  record.set("scores", scores);
  Finished f = finish({}, record);
  // The same cards as in the direct check, now read from the state after a whole run, next to a
  // normal score.
  EXPECT_EQ(f.state.boxNote, std::optional<std::string>("! dGPU 3 at 90 %"));
  EXPECT_EQ(f.state.titleScore, std::optional<double>(11.0));
}

}  // namespace
}  // namespace kst
