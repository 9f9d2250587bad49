// Report files in the data folder, and the upload state read from the outbox.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/config/settings.h"
#include "core/results/identifiers.h"
#include "report/report_test_util.h"
#include "report/upload_state.h"
#include "report/write_report.h"

namespace {

namespace fs = std::filesystem;
using ks::Json;

// gtest builds a new fixture object for each test, and the uuid in the folder name keeps tests
// that run at the same time out of each other's files. TearDown removes the whole tree, so nothing
// carries over between tests.
class ReportFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    data = fs::temp_directory_path() / ("ks-report-" + ks::uuid4());
    fs::create_directories(data);
  }
  void TearDown() override { fs::remove_all(data); }
  // File names in the reports folder. A missing folder gives an empty list instead of an
  // exception, and the sort is needed because directory_iterator promises no order.
  std::vector<std::string> reports() const {
    std::vector<std::string> names;
    if (fs::exists(data / "reports"))
      for (const auto& e : fs::directory_iterator(data / "reports")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Writes one file below the data folder, making its parent folders first. An existing file is
  // replaced, and the temporary stream closes at the end of the statement, so the text is on disk
  // before the next call reads it.
  void put(const fs::path& rel, const std::string& text) {
    fs::create_directories((data / rel).parent_path());
    std::ofstream(data / rel) << text;
  }
  fs::path data;
};

TEST_F(ReportFiles, OnePageNamedByTheTimeOfWritingAndALatestCopy) {
  const Json record = kst::reportFixture("roles.json");
  // The time is taken once and handed to writeReport, so the expected file name is built from the
  // same instant and cannot slip to a later stamp.
  const ks::WallTime now = ks::wallNow();
  const fs::path page = ks::report::writeReport(record, data, std::nullopt, now);
  EXPECT_EQ(page, data / "reports" / (ks::fileStamp(now) + "_5f2c9a1e.html"));
  EXPECT_EQ(reports(), std::vector<std::string>{page.filename().string()});
  EXPECT_EQ(ks::readTextFile(data / "latest_report.html"), ks::readTextFile(page));
  // This record has no local-only results, so the page must not link to a shared variant.
  EXPECT_FALSE(kst::contains(ks::readTextFile(page), "shared.html"));
}

TEST_F(ReportFiles, LocalOnlyResultsComeWithASharedVariantWrittenFirst) {
  const Json record = kst::reportFixture("local_only.json");
  const ks::WallTime now = ks::wallNow();
  const fs::path page = ks::report::writeReport(record, data, std::nullopt, now);
  const std::string base = ks::fileStamp(now) + "_7e57ab1e";
  // The expected order is the sorted one: after the common base and dot, the h of html comes
  // before the s of shared.
  EXPECT_EQ(reports(), (std::vector<std::string>{base + ".html", base + ".shared.html"}));
  const std::string main = ks::readTextFile(page), shared = ks::readTextFile(data / "reports" / (base + ".shared.html"));
  EXPECT_TRUE(kst::contains(main, "<a href='" + base + ".shared.html'>the shared report</a>"));
  EXPECT_FALSE(kst::contains(shared, "TensorRT for RTX"));
  EXPECT_FALSE(kst::contains(shared, "shared.html"));
  EXPECT_TRUE(kst::contains(shared, "<title>Kestrum 150.8 TOPS</title>")) << "the shared scores";
  // Greater or equal, because a file system with coarse times can give both files the same one.
  // The page links to the shared variant, so the variant must not be the newer of the two.
  EXPECT_GE(fs::last_write_time(page), fs::last_write_time(data / "reports" / (base + ".shared.html")));

  Json noShared = record;
  noShared.asObject().erase("shared_scores");
  // The second report is dated one second later, which gives it another time of writing than the
  // first one in the same folder.
  const fs::path other = ks::report::writeReport(noShared, data, std::nullopt, now + std::chrono::seconds(1));
  // stem() drops only the last extension, so the name without .html is the base to which
  // .shared.html is added.
  const std::string sharedPage = ks::readTextFile(other.parent_path() / (other.stem().string() + ".shared.html"));
  EXPECT_TRUE(kst::contains(sharedPage, "<title>Kestrum results</title>"));
  EXPECT_TRUE(kst::contains(sharedPage, "Not comparable with other runs: local-only results without a shared score."));
}

TEST_F(ReportFiles, AnIdThatCannotNameAFileIsRefusedBeforeAnyPath) {
  // One id for each way to fail: climbing out of the folder, too short, spaces, slashes, only
  // dots, and bytes outside ASCII. The last literal is in two pieces because a hex escape takes
  // every hex digit that follows, so the c, d, e and f would otherwise become part of it.
  for (const char* id : {"../../x/y", "short", "abc def ghij", "a/b/c/d/e/f", "..........", "ab\xC3\xA9" "cdefghij"}) {
    Json record = kst::reportFixture("roles.json");
    record["id"] = id;
    EXPECT_THROW(ks::report::writeReport(record, data, std::nullopt), std::invalid_argument) << id;
  }
  Json record = kst::reportFixture("roles.json");
  // A number is refused as well, even with eight digits: the id has to be a JSON string.
  record["id"] = 12345678;
  EXPECT_THROW(ks::report::writeReport(record, data, std::nullopt), std::invalid_argument);
  // None of the refused calls may have left a reports folder behind, which shows that the id is
  // checked before anything is created.
  EXPECT_FALSE(fs::exists(data / "reports"));
  // The accepted side of the rule: eight characters made of letters of both cases, a hyphen and a
  // digit.
  EXPECT_TRUE(ks::report::isReportId(Json("ABCdef-0")));
}

TEST_F(ReportFiles, SharingSettingAndHistoryComeFromTheDataFolder) {
  // Both files must be in place before writeReport runs, since the page is finished when it
  // returns.
  put("settings.json", R"({"share_results": false})");
  put("history_v2.json", R"([{"id": "old", "comparable": true, "score_version": "3.3", "score": 10.0}])");
  Json record = kst::reportFixture("roles.json");
  const std::string page = ks::readTextFile(ks::report::writeReport(record, data, std::nullopt));
  EXPECT_TRUE(kst::contains(page, "Results sharing is off."));
  // python3 -c "print('%.1f' % ((12.345-10)/10*100))"  -> 23.5
  EXPECT_TRUE(kst::contains(page, "+23.5% vs previous run"));
}

// The footer follows the share queue's own rule: a run it never takes stays on this computer.
TEST_F(ReportFiles, FooterSaysWhetherTheShareQueueTakesThisRun) {
  // Serves twice: as the expected footer of an uploaded run, and below as the mark that tells the
  // uploaded case from the kept ones.
  const std::string uploaded = "Results sharing is on: this run goes to the Kestrum results database under machine ID";
  const auto kept = [](const std::string& why) {
    return "Results sharing is on, but this run stays on this computer (" + why + ")";
  };
  struct Case {
    const char* fixture;
    bool accepted;
    std::string footer;
  } cases[] = {
      {"roles.json", true, uploaded},
      {"quick.json", true, kept("quick run")},
      {"stopped.json", true, kept("stopped run")},
      {"diagnostics.json", true, kept("diagnostics run")},
      {"roles.json", false, kept("terms not accepted")},
  };
  // The first and last cases use the same fixture and differ only in the accepted terms, so the
  // terms alone must change the footer.
  for (const Case& c : cases) {
    // Takes back the acceptance of the round before. Without it the last case would still find the
    // terms accepted.
    fs::remove(data / "settings.json");
    if (c.accepted) ks::acceptTerms(data);
    const Json record = kst::reportFixture(c.fixture);
    const std::string html = ks::readTextFile(ks::report::writeReport(record, data, std::nullopt));
    // Only the text from the footer on is searched, so a match elsewhere on the page does not
    // count. A page without a footer makes substr throw, which fails the test.
    const std::string footer = html.substr(html.find("<footer>"));
    EXPECT_TRUE(kst::contains(footer, c.footer)) << c.fixture << "\n" << footer;
    EXPECT_TRUE(kst::contains(footer, "<code>kestrum-cli share off</code>")) << c.fixture;
    // Checks both directions: the upload sentence has to be there for the uploaded run and absent
    // for every kept one.
    EXPECT_EQ(kst::contains(footer, "goes to the Kestrum results database"), c.footer == uploaded) << c.fixture;
  }
}

// The state comes from where the file lies, not from what it holds. Earlier files stay in place as
// the test goes on, so it also fixes the precedence: rejected wins over queued, and sent wins over
// both.
TEST_F(ReportFiles, UploadStateOfMalformedReceipts) {
  const std::string id = "5f2c9a1e-7b3d-4c8e-9a6f-1d2e3f4a5b6c";
  EXPECT_EQ(ks::report::uploadStateOf(id, data), std::nullopt);
  put("outbox/" + id + ".json", "{}");
  EXPECT_EQ(ks::report::uploadStateOf(id, data)->status, "queued");
  put("outbox/rejected/" + id + ".json", "{}");
  EXPECT_EQ(ks::report::uploadStateOf(id, data)->status, "rejected");
  // The response is JSON text inside a JSON string, so a digest is found only after a second
  // parse. Each later case breaks one step of that path and must give no digest, while the state
  // stays sent.
  struct Case {
    const char* receipt;
    std::optional<std::string> digest;
  } cases[] = {
      {R"({"receipt": {"response": "{\"receipt_sha256\": \"abcdef0123456789\"}"}})", "abcdef0123456789"},
      {R"({"receipt": {"response": "not json"}})", std::nullopt},
      {R"({"receipt": {"response": "[1, 2]"}})", std::nullopt},
      {R"({"receipt": {"response": "{\"receipt_sha256\": 5}"}})", std::nullopt},
      {R"({"receipt": {"response": 7}})", std::nullopt},
      {R"({"receipt": "x"})", std::nullopt},
      {R"(garbage)", std::nullopt},
  };
  for (const Case& c : cases) {
    put("outbox/sent/" + id + ".json", c.receipt);
    auto state = ks::report::uploadStateOf(id, data);
    // ASSERT rather than EXPECT, because the lines below dereference the optional.
    ASSERT_TRUE(state) << c.receipt;
    EXPECT_EQ(state->status, "sent");
    EXPECT_EQ(state->receiptDigest, c.digest) << c.receipt;
  }
}

}  // namespace
