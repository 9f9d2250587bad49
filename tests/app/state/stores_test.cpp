// The stores over the data folder: settings, history, journal, sharing and the reports list.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "app/state/app_env.h"
#include "app/state/report_store.h"
#include "app/state/stores.h"
#include "core/config/settings.h"
#include "core/results/history.h"
#include "core/sharing/share_fixture.h"
#include "core/worker/worker_test_util.h"
#include "servers/loopback_service.h"
#include "tests/app/state/app_fixture.h"

namespace kst {
namespace {

namespace fs = std::filesystem;
using ks::Json;
using ks::JsonArray;

// Each test works in its own temporary folder. `data` is initialised from `temp`, so `temp` has to
// stay declared first. `container()` replaces just the environment provider, so the real stores
// run against this folder. A test writes its files before the first read, because a store keeps
// what it read then.
struct StoreFixture {
  ks::testing::TempDir temp;
  fs::path data = temp.path();
  ks::app::AppEnv env() const { return appEnvAt(data); }
  std::unique_ptr<ksui::Container> container() const {
    return std::make_unique<ksui::Container>(std::vector<ksui::Override>{ks::app::appEnvProvider.overrideWithValue(env())});
  }
  // Replaces the whole file. The stream is a temporary, so it is closed at the end of the
  // statement and the rows are on disk before the next line reads them.
  void writeHistory(const JsonArray& rows) const {
    std::ofstream(data / ks::kHistoryFileName) << Json(rows).dump();
  }
};

// One history row. The score is a `Json` rather than a number, so a test can pass null, a text or
// NaN. The default version, 3.3, is the one the history store keeps; a test passes another one to
// get a row that is left out.
Json row(std::string id, Json score, std::string version = "3.3", bool comparable = true) {
  return Json::object({{"id", std::move(id)}, {"created", "2026-11-04T10:22:00"}, {"score", std::move(score)},
                       {"score_version", std::move(version)}, {"comparable", comparable}, {"quick", false}});
}

TEST(Stores, ProvidersFailOutsideTheStartUpScope) {
  ksui::Container c;
  // The reads are wrapped in functions so that one try block serves both. An exception of another
  // type is not caught here and fails the test.
  for (auto read : std::vector<std::function<void()>>{[&] { c.read(ks::app::appEnvProvider); },
                                                      [&] { c.read(ks::app::engineHostProvider); }}) {
    try {
      read();
      FAIL() << "no failure";
    } catch (const ksui::UnimplementedError& e) {
      const std::string m = e.what();
      EXPECT_TRUE(m == "override appEnvProvider at startup" || m == "override engineHostProvider") << m;
    }
  }
  // The report opener, unlike the two providers above, has a default that can be called without an
  // override.
  EXPECT_NO_THROW(c.read(ks::app::reportOpenerProvider)("/x"));
}

TEST(Stores, SettingsAreTheFileOverTheDefaultsAndWritesReachEveryWatcher) {
  StoreFixture f;
  // Three values of different types: a true switch, a text and a number. `extras` and
  // `share_results` are left out, so their defaults decide below.
  std::ofstream(f.data / "settings.json") << R"({"quick": true, "open_report": "no", "auto_update": 0})";
  auto c = f.container();
  const ks::JsonObject& s = c->read(ks::app::settingsProvider);
  // Switch truth: quick/extras/share only when true; open_report/auto_update unless false.
  EXPECT_TRUE(ks::app::settingOn(s, "quick"));
  EXPECT_FALSE(ks::app::settingOn(s, "extras"));
  EXPECT_TRUE(ks::app::settingNotOff(s, "open_report")) << "a text is not false";
  EXPECT_TRUE(ks::app::settingNotOff(s, "auto_update")) << "0 is not false";
  EXPECT_TRUE(c->read(ks::app::shareProvider).shareResults) << "sharing is on by default";
  // One call has to change both the state in memory and the file. The next two checks read them
  // separately, first through the provider and then with a fresh load from disk.
  c->notifier(ks::app::settingsProvider).set("open_report", Json(false));
  EXPECT_FALSE(ks::app::settingNotOff(c->read(ks::app::settingsProvider), "open_report"));
  EXPECT_EQ(ks::loadSettings(f.data).find("open_report")->asBool(), false) << "written to the file";
  // An unknown key throws, and the value set before it must still be there afterwards.
  EXPECT_ANY_THROW(c->notifier(ks::app::settingsProvider).set("no_such_key", Json(1)));
  EXPECT_FALSE(ks::app::settingNotOff(c->read(ks::app::settingsProvider), "open_report")) << "unchanged after a failure";
}

TEST(Stores, AcceptTurnsBothSwitchesOnAndWritesTheTermsVersion) {
  StoreFixture f;
  auto c = f.container();
  // Sharing is on by default, so it is switched off first; otherwise `accept` would have nothing
  // to turn on.
  c->notifier(ks::app::settingsProvider).set("share_results", Json(false));
  EXPECT_EQ(c->read(ks::app::shareProvider), (ks::app::ShareState{false, false, 0})) << "follows the settings";
  // -1 means "no answer yet". Zero can't serve for that, as it is a real answer: a flush that sent
  // nothing.
  int sent = -1;
  c->notifier(ks::app::shareProvider).accept([&](int n) { sent = n; });
  // Read before the loop is pumped: `accept` changes the state at once, while the number of
  // uploads sent arrives later through the callback.
  const ks::app::ShareState s = c->read(ks::app::shareProvider);
  EXPECT_TRUE(s.shareResults);
  EXPECT_TRUE(s.termsAccepted);
  EXPECT_EQ(ks::loadSettings(f.data).find("terms_accepted")->asString(), "2026-11-04");
  ASSERT_TRUE(ks::app::pumpUntil([&] { return sent >= 0; }, 30));
  EXPECT_EQ(sent, 0) << "a dev build without a results server sends nothing";
}

// An upload refused before it leaves (a results address that is neither https nor loopback) is logged
// like a network failure; the queued file stays for a later try.
TEST(Stores, AnUploadTheAddressCheckRefusesIsLoggedAndCountsNothing) {
  StoreFixture f;
  // Terms and sharing are both on, so the address check is what is left to stop the upload.
  std::ofstream(f.data / "settings.json") << R"({"terms_accepted": "2026-11-04", "share_results": true})";
  fs::create_directories(f.data / "outbox");
  std::ofstream(f.data / "outbox" / "queued.json") << "{}";
  ks::app::AppEnv env = f.env();
  env.config = std::make_shared<const ks::BuildConfig>(
      false, ks::BuildEnv::dev, ks::BuildConfig::Environment{{"KESTRUM_SUBMIT_URL", "http://127.0.0.2:9/v1/submissions"}});
  ksui::Container c({ks::app::appEnvProvider.overrideWithValue(env)});
  int sent = -1;
  ::testing::internal::CaptureStdout();
  c.notifier(ks::app::shareProvider).flushQueue([&](int n) { sent = n; });
  // The result is kept in a variable rather than asserted here, because an assertion that returned
  // early would leave stdout captured for the tests that follow.
  const bool answered = ks::app::pumpUntil([&] { return sent >= 0; }, 30);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answered);
  EXPECT_EQ(sent, 0);
  // The whole output is compared, so a second log line, such as one from a repeated try, would
  // fail the test.
  EXPECT_EQ(out, "upload: results endpoint must be https: http://127.0.0.2:9/v1/submissions\n");
  EXPECT_TRUE(fs::exists(f.data / "outbox" / "queued.json"));
}

// The share state is published again only after an upload that sent something: a flush that sent
// nothing, or whose submission the service refused, leaves every watcher as it was.
using ShareUploads = ks::test::ShareFixture;

TEST_F(ShareUploads, OnlyAFlushThatSentSomethingPublishesTheState) {
  // The list holds one scripted answer, so the first submission gets the 403 and a later one is
  // accepted.
  kstest::LoopbackService server(data.path() / "server", Json::parse(R"({"submissions": [403]})"));
  queueRegistrationNow();
  ksui::Container c({ks::app::appEnvProvider.overrideWithValue(
      appEnvAt(data.path(), {{"KESTRUM_SUBMIT_URL", server.submissionsUrl()}}))});
  // The steps share one server and one container, so their order matters. rec-1 uses up the 403
  // and counts nothing; rec-2 is accepted, which gives 1 sent and 1 flush. The last step sends 0,
  // which shows that the refused rec-1 is not tried again, and the count stays at 1.
  struct Step {
    const char* queued;  // the record queued before the flush, if any
    int sent;
    int sentFlushes;
  } steps[] = {
      {nullptr, 0, 0},  // nothing queued: the service is not asked
      {"rec-1", 0, 0},  // refused
      {"rec-2", 1, 1},
      {nullptr, 0, 1},
  };
  for (const Step& step : steps) {
    const char* what = step.queued ? step.queued : "nothing queued";
    if (step.queued) queue(step.queued);
    int sent = -1;
    c.notifier(ks::app::shareProvider).flushQueue([&](int n) { sent = n; });
    ASSERT_TRUE(ks::app::pumpUntil([&] { return sent >= 0; }, 60)) << what;
    EXPECT_EQ(sent, step.sent) << what;
    // `sentFlushes` adds up over the life of the container, so a flush that sent nothing must
    // leave the earlier number in place.
    EXPECT_EQ(c.read(ks::app::shareProvider).sentFlushes, step.sentFlushes) << what;
  }
  EXPECT_EQ(ks::submissionStatus("rec-1", data.path()), "rejected");
  EXPECT_EQ(ks::submissionStatus("rec-2", data.path()), "sent");
}

TEST(Stores, HistoryKeepsTheCurrentScoreVersionAndReloads) {
  StoreFixture f;
  // One row of an older score version and one of the current version: the history store shows 1,
  // the list of all runs 2.
  f.writeHistory({row("a1234567-x", Json(1.0), "3.2"), row("b1234567-x", Json(2.0))});
  auto c = f.container();
  EXPECT_EQ(c->read(ks::app::historyProvider).size(), 1u);
  EXPECT_EQ(c->read(ks::app::allRunsProvider).size(), 2u);
  // The file changes under a container that has already read it, so the next check can tell a kept
  // list from a fresh read.
  f.writeHistory({row("a1234567-x", Json(1.0), "3.2"), row("b1234567-x", Json(2.0)), row("c1234567-x", Json(3.0))});
  EXPECT_EQ(c->read(ks::app::historyProvider).size(), 1u) << "read again only on reload";
  // b and c are of version 3.3, which makes 2; a is still filtered out after the reload.
  EXPECT_EQ(c->notifier(ks::app::historyProvider).reload().size(), 2u);
  EXPECT_EQ(c->read(ks::app::allRunsProvider).size(), 3u) << "all runs follow the history store";
  // This takes the folder and not the container, so it looks at the file itself. That is why its
  // answer turns to false once the file is broken.
  EXPECT_TRUE(ks::app::hasOtherVersionRuns(f.data.string()));
  // A file that can't be parsed counts as an empty history; neither call may throw.
  std::ofstream(f.data / ks::kHistoryFileName) << "{broken";
  EXPECT_TRUE(c->notifier(ks::app::historyProvider).reload().empty());
  EXPECT_FALSE(ks::app::hasOtherVersionRuns(f.data.string()));
}

TEST(Stores, ScoredRunsAreTheLast24WithAFiniteScore) {
  JsonArray rows;
  // r0 to r29 have finite scores and the three unusable rows come after them, so the order of the
  // steps shows. Filtering first leaves 30 rows, and the last 24 are r6 to r29. Cutting first
  // would keep 24 of 33 rows, three of them unusable, and leave just 21.
  for (int i = 0; i < 30; ++i) rows.push_back(row("r" + std::to_string(i), Json(double(i))));
  rows.push_back(row("nan", Json(std::nan(""))));
  rows.push_back(row("none", Json()));
  rows.push_back(row("text", Json("12")));
  JsonArray got = ks::app::scoredRuns(rows);
  ASSERT_EQ(got.size(), 24u);
  EXPECT_EQ(got.front().get("id"), Json("r6"));
  EXPECT_EQ(got.back().get("id"), Json("r29"));
  // An integer counts as a number as well as a double does, but infinity and a boolean do not.
  EXPECT_TRUE(ks::app::isNum(Json(int64_t(3))));
  EXPECT_FALSE(ks::app::isNum(Json(INFINITY)));
  EXPECT_FALSE(ks::app::isNum(Json(true)));
}

TEST(Stores, TheJournalLeftBehindIsDeletedAtTheFirstRead) {
  StoreFixture f;
  std::ofstream(f.data / "run_in_progress.json") << R"({"version": 1})";
  auto c = f.container();
  // The file is deleted by this read, not when the container is built, so the read has to come
  // before the check that the file is gone.
  EXPECT_FALSE(c->read(ks::app::journalProvider).has_value());
  EXPECT_FALSE(fs::exists(f.data / "run_in_progress.json"));
  bool resumed = false;
  // The hook is set before `resume()`, so a call would be noticed; with no journal held it must
  // not come.
  c->notifier(ks::app::journalProvider).onResume = [&](const Json&) { resumed = true; };
  c->notifier(ks::app::journalProvider).resume();
  EXPECT_FALSE(resumed) << "nothing to resume";
}

TEST(Stores, ReportLines) {
  struct LineCase {
    Json row;
    std::string line;
  };
  // A part that has no usable value is left out together with its separator. 12.34 becomes 12.3
  // and the integer 7 becomes 7.0. An unreadable date drops the date, a null role drops the role,
  // and a null score reads "no score". The score version appears when it is not the current one.
  // 0.25 gives 0.2, because it is exact in binary and the tie goes to the even digit.
  const std::vector<LineCase> cases = {
      {Json::object({{"created", "2026-11-04T10:22:00"}, {"score", 12.34}, {"score_role", "gpu"},
                     {"score_precision", "fp16"}, {"score_version", "3.3"}, {"quick", false}}),
       "Nov 04 10:22  \xC2\xB7  Kestrum 12.3 TOPS GPU FP16"},
      {Json::object({{"created", "not a date"}, {"score", Json()}, {"score_version", "3.1"}, {"quick", true}}),
       "no score  \xC2\xB7  quick  \xC2\xB7  score v3.1"},
      {Json::object({{"created", "2026-01-09T08:05:59"}, {"score", int64_t(7)}, {"score_role", Json()},
                     {"score_precision", "int8"}, {"score_version", "3.3"}}),
       "Jan 09 08:05  \xC2\xB7  Kestrum 7.0 TOPS INT8"},
      {Json::object({{"score", 0.25}, {"score_version", "3.3"}}), "Kestrum 0.2 TOPS"},
  };
  for (const auto& c : cases) EXPECT_EQ(ks::app::reportLine(c.row), c.line);
}

TEST(Stores, ReportsAreFoundBySuffixAndRenderedWhenMissing) {
  StoreFixture f;
  fs::create_directories(f.data / "reports");
  // Seven characters, one fewer than the eight that end the report names below, and no record path
  // either: there is nothing to find or to render.
  const Json shortId = Json::object({{"id", "abcdefg"}});
  EXPECT_FALSE(ks::app::hasReport(shortId, f.data.string()));
  EXPECT_FALSE(ks::app::reportFor(shortId, f.data.string()));

  // The first eight characters of the id form the suffix, so this run matches names that end in
  // `_12345678.html`.
  const Json twice = Json::object({{"id", "12345678-aaaa"}});
  std::ofstream(f.data / "reports" / "20261104-102200_12345678.html") << "old";
  std::ofstream(f.data / "reports" / "20261105-090000_12345678.html") << "new";
  // Newer than both matches and different only in the first two characters of the id part, so a
  // looser comparison would pick it.
  std::ofstream(f.data / "reports" / "20261106-090000_99345678.html") << "other run";
  EXPECT_TRUE(ks::app::hasReport(twice, f.data.string()));
  // Two files match, and the one with the later stamp in its name is returned.
  EXPECT_EQ(*ks::app::reportFor(twice, f.data.string()), (f.data / "reports" / "20261105-090000_12345678.html").string());

  // No report file, but the record: the report is rendered afresh, named by the run's local start.
  const std::optional<fs::path> record = fs::path(KS_SOURCE_DIR) / "tests/fixtures/report/cards.json";
  // The new file's name comes from this row: `created` gives 20261104-102200 and the id gives
  // feedbeef.
  const Json old = Json::object({{"id", "feedbeef-0000"}, {"created", "2026-11-04T10:22:00"}, {"path", record->string()}});
  // True before any file exists: a readable record is enough, since the report can be made from
  // it.
  EXPECT_TRUE(ks::app::hasReport(old, f.data.string()));
  auto rendered = ks::app::reportFor(old, f.data.string());
  ASSERT_TRUE(rendered);
  EXPECT_EQ(*rendered, (f.data / "reports" / "20261104-102200_feedbeef.html").string());
  EXPECT_NE(readText(*rendered).find("<html"), std::string::npos);
  EXPECT_EQ(ks::app::reportFor(old, f.data.string()), rendered) << "found by suffix the next time";

  // A quick run that the share queue never took says so, with sharing on.
  ks::setSetting("share_results", true, f.data);
  const std::string quick = (fs::path(KS_SOURCE_DIR) / "tests/fixtures/report/quick.json").string();
  // This row has no `created`, and a page must be rendered all the same.
  auto page = ks::app::reportFor(Json::object({{"id", "0123abcd-0000"}, {"path", quick}}), f.data.string());
  ASSERT_TRUE(page);
  EXPECT_NE(readText(*page).find("this run stays on this computer (quick run)"), std::string::npos);
  EXPECT_EQ(readText(*page).find("this run goes to the Kestrum results database"), std::string::npos);

  // Neither a report file nor a readable record: both calls must say no instead of failing on the
  // missing path.
  const Json gone = Json::object({{"id", "deadbeef-0000"}, {"path", (f.data / "missing.json").string()}});
  EXPECT_FALSE(ks::app::hasReport(gone, f.data.string()));
  EXPECT_FALSE(ks::app::reportFor(gone, f.data.string()));
}

}  // namespace
}  // namespace kst
