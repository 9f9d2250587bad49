// `run` in a pseudo-terminal and under Ctrl-C, with a scripted measurement in place of the driver.
#include <gtest/gtest.h>


#include <filesystem>
#include <map>

#include "cli/cli_process.h"
#include "cli/terminal_process.h"
#include "core/json/json.h"

namespace {

namespace fs = std::filesystem;

// Runs a program with scripted measurements, either in a pseudo-terminal or with its output
// captured, and checks the drawn text, the exit code and the saved records. The FAKE_RUN_
// variables set the length and number of the steps and how an interrupt is taken, so a test must
// put them in `env` before it starts the program. The interrupt tests wait for a given text before
// they send Ctrl-C, which ties the signal to a known point of the run.
std::string fakeRun() { return std::string(KS_TEST_BIN_DIR) + "/kestrum-cli-fakerun"; }

class RunTerminal : public ::testing::Test {
 protected:
  // HOME points into the same folder, so anything looked up under the home directory stays out of
  // the user's own.
  void SetUp() override {
    data = kst::freshDir("term");
    env = {{"KESTRUM_DATA", data.string()},
           {"KESTRUM_WORKLOADS", std::string(KS_SOURCE_DIR) + "/tests/fixtures/fidelity/pack"},
           {"HOME", data.string()}};
  }
  void TearDown() override { fs::remove_all(data); }
  // A missing results folder counts as zero records, which is what the interrupt tests expect.
  // Only .json files are counted.
  size_t savedRecords() const {
    size_t n = 0;
    if (fs::exists(data / "results"))
      for (const auto& e : fs::directory_iterator(data / "results")) n += e.path().extension() == ".json";
    return n;
  }
  fs::path data;
  std::map<std::string, std::string> env;
};

TEST_F(RunTerminal, StatusLineIsDrawnAndClearedThenTheSummary) {
  env["FAKE_RUN_STEP_MS"] = "1300";  // long enough for the one-second redraw too
  env["FAKE_RUN_STEPS"] = "2";
  kst::Terminal t = kst::runOnTerminal(fakeRun(), {"--accept-terms", "run", "--quick", "--no-report"}, env);
  EXPECT_EQ(t.code, 0) << t.text;
  // A carriage return and the erase-line sequence come before each drawing, so a new status
  // replaces the old one on the same row.
  EXPECT_NE(t.text.find("\r\x1b[2K[   0%  00:00 ]"), std::string::npos) << t.text;
  // One of two steps done is 50%, and the 1300 ms it took shows as 00:01.
  EXPECT_NE(t.text.find("\r\x1b[2K[  50%  00:01  Linear · CPU ]"), std::string::npos) << t.text;
  EXPECT_NE(t.text.find("Planned 2 measurements."), std::string::npos);
  EXPECT_NE(t.text.find("[  2/2] Linear · CPU · fp32 …"), std::string::npos);
  // The live line is gone before the summary starts.
  size_t summary = t.text.find("\r\nKestrum 3.3.0 · score v3.3");
  // This must stop the test on a miss: npos minus 5 lies beyond the text, and substr would throw.
  ASSERT_NE(summary, std::string::npos) << t.text;
  // The erase sequence is 5 characters: carriage return, escape, [, 2 and K. It must stand
  // directly before the summary, and the next check finds no later one, so the status line is not
  // drawn again over the summary.
  EXPECT_EQ(t.text.substr(summary - 5, 5), "\r\x1b[2K");
  EXPECT_EQ(t.text.find("\x1b[2K", summary), std::string::npos);
  EXPECT_NE(t.text.find("  saved " + (data / "results").string()), std::string::npos);
  EXPECT_EQ(savedRecords(), 1u);
  EXPECT_NE(t.text.find("  quick runs are not uploaded\r\n"), std::string::npos) << t.text;
}

TEST_F(RunTerminal, QuietAndRedirectedRunsDrawNoStatusLine) {
  env["FAKE_RUN_STEP_MS"] = "50";
  kst::Terminal quiet = kst::runOnTerminal(fakeRun(), {"--accept-terms", "run", "-q", "--no-save"}, env);
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.text.find("\x1b[2K"), std::string::npos);
  EXPECT_EQ(quiet.text.find("Planned"), std::string::npos);
  // This run has no -q, so the plan is still printed. What turns the status line off is that the
  // output is not a terminal, and no carriage return may reach the pipe.
  auto piped = kst::runProgramAt(fakeRun(), {"--accept-terms", "run", "--no-save"}, env);
  EXPECT_EQ(piped.code, 0) << piped.err;
  EXPECT_NE(piped.out.find("Planned 3 measurements."), std::string::npos);
  EXPECT_NE(piped.out.find("run stopped — no scores"), std::string::npos);
  EXPECT_EQ(piped.out.find('\r'), std::string::npos);
  EXPECT_EQ(piped.out.find("saved"), std::string::npos);
}

TEST_F(RunTerminal, JsonProgressKeepsStandardOutputForJson) {
  env["FAKE_RUN_STEP_MS"] = "20";
  fs::path copy = data / "copy.json";
  auto r = kst::runProgramAt(fakeRun(), {"--accept-terms", "run", "--json-progress", "--json", copy.string()}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::string> lines;
  for (size_t start = 0; start < r.out.size();) {
    size_t nl = r.out.find('\n', start);
    lines.push_back(r.out.substr(start, nl - start));
    start = nl + 1;
  }
  ASSERT_GE(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines.front(), "{\"event\":\"plan\",\"steps\":3}");
  // A program reading this stream parses it line by line, so one plain text line among the events
  // would break it.
  for (const auto& line : lines) EXPECT_EQ(line.rfind("{\"event\":\"", 0), 0u) << line;
  ks::Json result = ks::Json::parse(lines.back());
  EXPECT_EQ(result.get("event"), ks::Json("result"));
  // The scripted run yields no score, and the event reports that as null, not as zero.
  EXPECT_EQ(result.get("score_tops"), ks::Json());
  EXPECT_EQ(result.get("score_version"), ks::Json("3.3"));
  EXPECT_TRUE(result.get("record").isString());
  // The event carries the path of the saved record, a different file from the copy that --json
  // asked for.
  EXPECT_TRUE(fs::exists(result.get("record").asString()));
  EXPECT_NE(r.err.find("Kestrum 3.3.0 · score v3.3"), std::string::npos) << "the summary goes to stderr";
  EXPECT_NE(r.err.find("  wrote " + copy.string()), std::string::npos);
  EXPECT_EQ(ks::Json::parse(kst::readFile(copy)).get("entries").size(), 3u);
  EXPECT_NE(r.err.find("  results: sharing on · 1 queued"), std::string::npos) << r.err;
}

TEST_F(RunTerminal, OneInterruptStopsCleanlyWithoutSaving) {
  env["FAKE_RUN_STEP_MS"] = "2000";
  // One interrupt is sent once the plan has been printed. The first step lasts 2000 ms, so the
  // signal arrives while it is being measured.
  kst::Terminal t = kst::runOnTerminal(fakeRun(), {"--accept-terms", "run"}, env, 1, "Planned 3 measurements.");
  // 130 is the shell's convention for a process ended by Ctrl-C: 128 plus signal number 2.
  EXPECT_EQ(t.code, 130) << t.text;
  size_t stopping = t.text.find("\r\nstopping… (Ctrl-C again to quit now)\r\n");
  ASSERT_NE(stopping, std::string::npos) << t.text;
  // Searching from the first message onward also checks the order: the notice that it is stopping,
  // then the end.
  EXPECT_NE(t.text.find("\r\ninterrupted\r\n", stopping), std::string::npos) << t.text;
  EXPECT_EQ(t.text.find("Kestrum 3.3.0"), std::string::npos) << "a stopped run is not shown";
  EXPECT_EQ(savedRecords(), 0u);
}

TEST_F(RunTerminal, TwoInterruptsEndTheProcessAtOnce) {
  env["FAKE_RUN_STEP_MS"] = "600000";  // would outlast the test: only the second interrupt ends it
  // With this set, the first interrupt does not cut the step short, so the test can finish in time
  // only through the second.
  env["FAKE_RUN_DEAF"] = "1";
  kst::Terminal t = kst::runOnTerminal(fakeRun(), {"--accept-terms", "run"}, env, 2, "Planned 3 measurements.");
  EXPECT_EQ(t.code, 130) << t.text;
  EXPECT_NE(t.text.find("stopping… (Ctrl-C again to quit now)"), std::string::npos);
  EXPECT_NE(t.text.find("\r\ninterrupted\r\n"), std::string::npos);
  EXPECT_EQ(savedRecords(), 0u);
}

}  // namespace
