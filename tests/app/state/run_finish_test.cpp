// Finishing a completed run against the history: the delta, the new best, the reasons, the line
// without a score, and what the status says when keeping fails.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>

#include "app/state/home_model.h"
#include "app/state/run_session.h"
#include "app/state/stores.h"
#include "core/config/settings.h"
#include "core/worker/worker_test_util.h"

namespace kst {
namespace {

namespace fs = std::filesystem;
using ks::Json;
using ks::JsonArray;
using namespace ks::app;
const std::string D = "  \xC2\xB7  ";

// Answers every call at once with what the test set.
class StubHost : public EngineHost {
 public:
  Json record;
  KeepResult kept;
  std::optional<std::string> report;
  // When set, a report written with an upload state is not answered until the test releases it.
  bool holdUploadReports = false;
  std::vector<std::function<void()>> held;
  void run(const ks::RunConfig&, EventSink, StopTest, Reply<Json> done) override {
    UiQueue::main().post([this, done] { done(Outcome<Json>(record)); });
  }
  void preview(const ks::RunConfig&, Reply<Preview>) override {}
  void keep(const Json&, std::function<void(KeepResult)> done) override {
    UiQueue::main().post([this, done] { done(kept); });
  }
  void writeReport(const Json&, const std::optional<ks::report::UploadState>& upload,
                   std::function<void(std::optional<std::string>)> done) override {
    if (upload && holdUploadReports) {
      held.push_back([done] { done(std::string("/earlier-run-with-code.html")); });
      return;
    }
    UiQueue::main().post([this, done] { done(report); });
  }
  void installKeyStore(std::function<void(std::string)>) override {}
};

Json scoredRecord(double tops) {
  return Json::object({{"id", "0b5ef0d2-7d0e-4b6e-a1de-3c7d0b0e1f22"}, {"comparable", true},
                       {"entries", Json::array({Json::object({{"workload", "net"}, {"stats", Json::object({{"tops", tops}})}})})},
                       {"scores", Json::object({{"kestrum", Json::object({{"tops", tops}, {"role", "gpu"}, {"precision", "fp16"},
                                                                          {"stable", true}})}})}});
}

Json historyRow(double score, std::string version = "3.3") {
  return Json::object({{"id", "x"}, {"score", score}, {"score_version", std::move(version)}, {"comparable", true}});
}

struct Finished {
  std::vector<Beat> beats;
  HomeState state;
  std::vector<std::string> opened;
};

Finished finish(const JsonArray& history, const Json& record, KeepResult kept = {std::string("/r.json")}) {
  ::setenv("KSUI_TEST_MODE", "1", 1);
  ks::testing::TempDir t;
  ks::setSetting("terms_accepted", Json(ks::kTermsVersion), t.path());
  if (!history.empty()) std::ofstream(t.path() / "history_v2.json") << Json(history).dump();
  auto host = std::make_shared<StubHost>();
  host->record = record;
  host->kept = kept;
  host->report = (t.path() / "report.html").string();
  AppEnv env;
  env.dataDir = t.path().string();
  env.config = std::make_shared<const ks::BuildConfig>(false, ks::BuildEnv::dev, ks::BuildConfig::Environment{});
  Finished out;
  ksui::Container c({appEnvProvider.overrideWithValue(env), engineHostProvider.overrideWithValue(std::shared_ptr<EngineHost>(host)),
                     reportOpenerProvider.overrideWithValue([&](const std::string& p) { out.opened.push_back(p); })});
  auto sub = c.notifier(homeProvider).listenBeats([&](const Beat& b) { out.beats.push_back(b); });
  RunSession& session = *c.read(runSessionProvider);
  bool settled = false;
  session.onUploadSettled = [&] { settled = true; };
  EXPECT_EQ(c.notifier(runControllerProvider).press(), PressOutcome::started);
  EXPECT_TRUE(pumpUntil([&] { return settled; }, 30));
  out.state = c.read(homeProvider);
  return out;
}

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
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->telemetry, c.lines);
    EXPECT_EQ(up->newBest, c.newBest);
    EXPECT_EQ(up->processor, "11.0 TOPS");
    EXPECT_EQ(f.state.titleScore, std::optional<double>(11.0));
    EXPECT_EQ(f.state.targetTitle, "KESTRUM SCORE");
    EXPECT_EQ(f.opened.size(), 1u);
  }
}

TEST(RunFinish, ARunWithoutAScoreSaysThePeakTestDidNotRun) {
  Json record = scoredRecord(1.0);
  record.set("scores", Json::object({{"targets", Json::object()}}));
  Finished f = finish({}, record);
  EXPECT_EQ(countUp(f), nullptr);
  EXPECT_EQ(f.state.telemetry, std::vector<std::string>{"Kestrum  \xE2\x80\x94" + D + "peak test did not run"});
  EXPECT_FALSE(f.state.titleScore);
  EXPECT_TRUE(f.state.titlePartial);
}

TEST(RunFinish, TheStatusSaysSavedLocallyOnlyOnlyWhenTheRecordWasWritten) {
  KeepResult queueFailed{std::string("/r.json"), true, std::nullopt, false, false, std::string("queueing the submission: disk full")};
  Finished f = finish({}, scoredRecord(2.0), queueFailed);
  ASSERT_TRUE(f.state.progressText);
  EXPECT_NE(f.state.progressText->find(D + "saved locally only" + D + "see last_error.txt"), std::string::npos)
      << *f.state.progressText;
  KeepResult notSaved{std::nullopt, false, std::nullopt, false, false, std::string("saving the record: disk full")};
  f = finish({}, scoredRecord(2.0), notSaved);
  EXPECT_EQ(f.state.progressText->find("saved locally only"), std::string::npos) << *f.state.progressText;
  EXPECT_NE(f.state.progressText->find(D + "not saved" + D + "see last_error.txt"), std::string::npos);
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
  host->holdUploadReports = true;
  // The record's submission was sent: the upload step writes the report again with its code.
  fs::create_directories(t.path() / "outbox" / "sent");
  std::ofstream(t.path() / "outbox" / "sent" / "0b5ef0d2-7d0e-4b6e-a1de-3c7d0b0e1f22.json")
      << R"({"receipt": {"response": "{\"receipt_sha256\": \"abcdef0123456789abcdef\"}"}})";
  AppEnv env;
  env.dataDir = t.path().string();
  env.config = std::make_shared<const ks::BuildConfig>(false, ks::BuildEnv::dev, ks::BuildConfig::Environment{});
  std::vector<std::string> opened;
  ksui::Container c({appEnvProvider.overrideWithValue(env), engineHostProvider.overrideWithValue(std::shared_ptr<EngineHost>(host)),
                     reportOpenerProvider.overrideWithValue([&](const std::string& p) { opened.push_back(p); })});
  RunSession& session = *c.read(runSessionProvider);
  RunController& rc = c.notifier(runControllerProvider);
  ASSERT_EQ(rc.press(), PressOutcome::started);
  ASSERT_TRUE(pumpUntil([&] { return !host->held.empty(); }, 30)) << "the upload's report rewrite was asked for";
  EXPECT_EQ(c.read(homeProvider).uploadNote, std::optional<std::string>("sent" + D + "ABCD-EF01-2345"));
  // The next run starts while the earlier run's upload still waits.
  host->holdUploadReports = false;
  bool settled = false;
  session.onUploadSettled = [&] { settled = true; };
  ASSERT_EQ(rc.press(), PressOutcome::started);
  for (auto& release : host->held) release();
  ASSERT_TRUE(pumpUntil([&] { return settled; }, 30));
  EXPECT_NE(c.read(homeProvider).reportPath, std::optional<std::string>("/earlier-run-with-code.html"));
  EXPECT_TRUE(std::find(opened.begin(), opened.end(), "/earlier-run-with-code.html") == opened.end())
      << "the earlier run's report is not opened over the new run";
}

}  // namespace
}  // namespace kst
