// `report <record>` and the report after `run`: files, exit codes and the browser opener.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "cli/cli_process.h"

namespace {

namespace fs = std::filesystem;
using kst::runProgram;

// Runs `report` and `run` and follows each page from the path printed on standard output to the
// file on disk and the opener's log. The fixture puts a script named xdg-open ahead of the system
// folders on PATH, and `opened()` reads back what that script logged. Tests that need a whole run
// use kestrum-cli-fakerun with 10 ms steps and the fixture pack. Reports, records and the log
// share one data folder, which is removed after each test.
const std::string kFixtures = std::string(KS_SOURCE_DIR) + "/tests/fixtures/report/";

class ReportCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    data = kst::freshDir("report");
    bin = data / "bin";
    fs::create_directories(bin);
    // A stand-in opener first on PATH: it records each path it was given.
    const fs::path opener = bin / "xdg-open";
    // Appending gives one line per call, so the number of lines is the number of times the opener
    // ran. The single quotes keep the shell from splitting or expanding the data path.
    std::ofstream(opener) << "#!/bin/sh\necho \"$@\" >> '" << (data / "opened").string() << "'\n";
    // Without the execute bit the PATH search would pass over this script and could reach a real
    // xdg-open in /usr/bin.
    fs::permissions(opener, fs::perms::owner_all);
    env = {{"KESTRUM_DATA", data.string()}, {"PATH", bin.string() + ":/usr/bin:/bin"}};
    runProgram({"accept"}, env);
  }
  void TearDown() override { fs::remove_all(data); }
  // When the opener never ran there is no log; the stream fails to open, the loop ends at once and
  // the result is empty.
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::ifstream in(data / "opened");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  fs::path data, bin;
  std::map<std::string, std::string> env;
};

TEST_F(ReportCommand, WritesTheReportOfASavedRecordAndOpensItOnRequest) {
  auto r = runProgram({"report", kFixtures + "roles.json", "--open"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(r.out.starts_with("  report " + (data / "reports").string() + "/")) << r.out;
  // The prefix "  report " is 9 characters long, and the 10 taken off the size are that prefix
  // plus the final newline. This holds only while the page's path is the whole output.
  const std::string path = r.out.substr(9, r.out.size() - 10);
  EXPECT_TRUE(path.ends_with("_5f2c9a1e.html")) << path;
  EXPECT_EQ(kst::readFile(path), kst::readFile(data / "latest_report.html"));
  EXPECT_EQ(opened(), std::vector<std::string>{path});

  env["KESTRUM_NO_BROWSER"] = "1";
  auto quiet = runProgram({"report", kFixtures + "roles.json", "--open"}, env);
  EXPECT_EQ(quiet.code, 0) << quiet.err;
  // The log still holds the line from the first call, so a size of 1 means that the second call
  // added nothing.
  EXPECT_EQ(opened().size(), 1u) << "KESTRUM_NO_BROWSER opens nothing";
}

TEST_F(ReportCommand, WithoutAnOpenerItStillSucceeds) {
  env["PATH"] = "/nonexistent";
  auto r = runProgram({"report", kFixtures + "units.json", "--open"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("  report ")) << r.out;
}

TEST_F(ReportCommand, LocalOnlyResultsWriteTheSharedVariantBeside) {
  auto r = runProgram({"report", kFixtures + "local_only.json"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path page = r.out.substr(9, r.out.size() - 10);
  // stem() drops only the last extension, so page.html gives page.shared.html. The link checked
  // below is this bare name, which resolves because both pages lie in the same folder.
  const std::string shared = page.stem().string() + ".shared.html";
  EXPECT_TRUE(fs::exists(page.parent_path() / shared));
  EXPECT_NE(kst::readFile(page).find("<a href='" + shared + "'>the shared report</a>"), std::string::npos);
}

TEST_F(ReportCommand, FailuresAndWhatIsNotARecord) {
  const fs::path dir = data / "in";
  fs::create_directories(dir);
  std::ofstream(dir / "noentries.json") << R"({"id": "5f2c9a1e-0000"})";
  // This record has an entries list, so it is accepted as a record and fails only when its file is
  // to be named. That is why its row expects 1, while input that is no record expects 2.
  std::ofstream(dir / "badid.json") << R"({"id": "../../etc", "entries": []})";
  std::ofstream(dir / "badtops.json") << R"({"id": "5f2c9a1e-0000", "entries": [], "scores": {"kestrum": {"tops": "x"}}})";
  struct Case {
    std::vector<std::string> args;
    int code;
    // Compared as a prefix, so a row can stop before the parser's own detail, as the badtops row
    // does at the open bracket.
    std::string err;
  } cases[] = {
      {{"report"}, 2, "kestrum-cli report: expected one file\n"},
      {{"report", (dir / "noentries.json").string()}, 2,
       "kestrum-cli report: " + (dir / "noentries.json").string() + " is not a result record (no entries list)\n"},
      {{"report", (dir / "badtops.json").string()}, 2,
       "kestrum-cli report: " + (dir / "badtops.json").string() + " is not a result record ("},
      // A report that cannot be written is a failure of the command.
      {{"report", (dir / "badid.json").string()}, 1, "  report failed: the record id '../../etc' cannot name a report file"},
  };
  for (const Case& c : cases) {
    auto r = runProgram(c.args, env);
    EXPECT_EQ(r.code, c.code) << c.args.back() << "\n" << r.err;
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
  EXPECT_FALSE(fs::exists(data / "etc.html"));
}

// The failure quotes the record's id: a crafted one reaches the terminal escaped, as `show` prints it.
TEST_F(ReportCommand, AnIdThatCannotNameAReportIsPrintedEscaped) {
  const fs::path file = data / "crafted.json";
  // The doubled backslashes leave JSON escapes in the file, which become control characters only
  // when the record is parsed. The last byte, 0xff, is written raw and is not valid UTF-8, so it
  // is expected back as the replacement character EF BF BD.
  std::ofstream(file) << "{\"id\": \"x\\u009b31m\\u202e\\u001b]0;t\\u0007\xff\", \"entries\": []}";
  auto r = runProgram({"report", file.string()}, env);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(r.err.starts_with("  report failed: the record id 'x\\x9b31m\\u202e\\x1b]0;t\\x07\xEF\xBF\xBD' cannot"))
      << r.err;
  // The bytes are read as unsigned, since the replacement character's bytes would be negative in a
  // signed char and fail the comparison with 0x20.
  for (unsigned char c : r.err) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << int(c);
  // The loop above accepts every byte from 0x80 up, so the UTF-8 forms of U+009B and U+202E and
  // the raw 0xff need a search of their own.
  for (const char* raw : {"\xC2\x9b", "\xE2\x80\xAE", "\xFF"}) EXPECT_EQ(r.err.find(raw), std::string::npos) << raw;
}

TEST_F(ReportCommand, UnwritableReportsFolderFailsTheCommandNotTheRun) {
  // A plain file under the folder's name blocks its creation whatever rights the user has, which
  // removing permissions would not do for root.
  std::ofstream(data / "reports") << "a file where the folder goes";
  auto r = runProgram({"report", kFixtures + "roles.json"}, env);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("  report failed: ")) << r.err;

  env["KESTRUM_WORKLOADS"] = std::string(KS_SOURCE_DIR) + "/tests/fixtures/fidelity/pack";
  env["FAKE_RUN_STEP_MS"] = "10";
  // The blocking file is still in place. The run has its own result to deliver, so the failed
  // report is only mentioned on standard error and the exit code stays 0.
  auto run = kst::runProgramAt(std::string(KS_TEST_BIN_DIR) + "/kestrum-cli-fakerun", {"run", "--quick"}, env);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("  report failed: "), std::string::npos) << run.err;
}

TEST_F(ReportCommand, RunWritesItsReportUnlessToldNot) {
  env["KESTRUM_WORKLOADS"] = std::string(KS_SOURCE_DIR) + "/tests/fixtures/fidelity/pack";
  env["FAKE_RUN_STEP_MS"] = "10";
  const std::string fake = std::string(KS_TEST_BIN_DIR) + "/kestrum-cli-fakerun";
  // The folder is tested first because directory_iterator throws on a missing path. Each regular
  // file adds 1.
  auto count = [&] {
    size_t n = 0;
    if (fs::exists(data / "reports")) for (auto& e : fs::directory_iterator(data / "reports")) n += e.is_regular_file();
    return n;
  };
  auto none = kst::runProgramAt(fake, {"run", "--quick", "--no-report"}, env);
  EXPECT_EQ(none.code, 0) << none.err;
  // No --no-report here: leaving the record unsaved is enough to leave the report out too.
  auto unsaved = kst::runProgramAt(fake, {"run", "--quick", "--no-save"}, env);
  EXPECT_EQ(unsaved.code, 0) << unsaved.err;
  EXPECT_EQ(count(), 0u);
  EXPECT_FALSE(fs::exists(data / "latest_report.html"));

  auto r = kst::runProgramAt(fake, {"run", "--quick", "--open"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  // A run prints other text before this line, so the last match is taken. With the match at 100
  // and the newline at 150, the path is the 41 characters from 109.
  const size_t at = r.out.rfind("  report ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string path = r.out.substr(at + 9, r.out.find('\n', at) - at - 9);
  EXPECT_EQ(count(), 1u);
  EXPECT_EQ(kst::readFile(path), kst::readFile(data / "latest_report.html"));
  EXPECT_EQ(opened(), std::vector<std::string>{path});
}

}  // namespace
