// Quick runs watched on the home screen under Xvfb: the CPU and the CUDA double on a pack of a small
// peak test and a tiny network (two chart rows). The idle texts and the window that grows with the
// plan's rows, a run started with Enter from idle to the settled score and its files, a run stopped with
// Esc, and a second session that shows the first run as the ghost and in the trend strip.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "tests/cli/cli_process.h"
#include "tests/ui/xvfb/x_session.h"

namespace kst {
namespace {

namespace fs = std::filesystem;

const std::string kFake = std::string(KS_TEST_BIN_DIR) + "/fakes/libksfake_cuda.so";
const std::string kOneCard =
    R"([{"pci_id":"2684","bus_id":"0000:01:00.0","model":"NVIDIA GeForce RTX 4090","cc":"8.9","uuid":"00112233445566778899aabbccddee01"}])";
const fs::path kPack = fs::path(KS_SOURCE_DIR) / "tests" / "fixtures" / "home_pack";
const std::string kDot = "  \xC2\xB7  ";
const std::string kReady = "Ready" + kDot + "2 workloads" + kDot + "score v3.3";

double heightOf(const ks::Json& dump, const std::string& key) {
  const ks::Json* n = AppUnderTest::node(dump, key);
  return n ? n->at("rect")[3].asDouble() : -1;
}

std::vector<std::string> titles(const std::vector<ks::Json>& ev) {
  std::vector<std::string> out;
  for (const ks::Json& e : ev)
    if (e.get("event") == ks::Json("title")) out.push_back(e.get("title").asString());
  return out;
}

std::vector<double> heights(const std::vector<ks::Json>& ev) {
  std::vector<double> out;
  for (const ks::Json& e : ev)
    if (e.get("event") == ks::Json("size")) out.push_back(e.get("height").asDouble());
  return out;
}

// Every text the keyed line showed, in order, from the events.
std::vector<std::string> textsOf(const std::vector<ks::Json>& ev, const std::string& key) {
  std::vector<std::string> out;
  for (const ks::Json& e : ev)
    if (e.get("event") == ks::Json("text") && e.get("key") == ks::Json(key)) out.push_back(e.get("text").asString());
  return out;
}

bool anyMatches(const std::vector<std::string>& v, const std::string& pattern) {
  std::regex re(pattern);
  return std::any_of(v.begin(), v.end(), [&](const std::string& s) { return std::regex_match(s, re); });
}

size_t filesIn(const fs::path& dir, const std::string& ext) {
  std::error_code ec;
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ext) ++n;
  return n;
}

bool hasResult(const ks::Json& d) {
  const ks::Json* chart = AppUnderTest::node(d, "live-chart");
  return chart && chart->get("label").asString().size() > std::string("Live TOPS: ").size();
}

class HomeRunXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = freshDir("home-run");
    env_ = {{"KESTRUM_DATA", data_.string()},  {"KESTRUM_WORKLOADS", kPack.string()}, {"KESTRUM_CUBLAS_FAKE", kFake},
            {"KESTRUM_QUICK", "1"},           {"KESTRUM_NO_BROWSER", "1"},          {"KSFAKE_DEVICES", kOneCard}};
    ASSERT_EQ(runProgram({"--accept-terms", "devices"}, env_).code, 0);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(data_, ec);
  }
  // The home screen at rest once the launch preview has planned the run.
  ks::Json idle(AppUnderTest& app) {
    return app.waitForStill([](const ks::Json& d) {
      return textOf(d, "pill-label") == "Run Benchmark" && textOf(d, "progress-label") == kReady;
    }, "the idle home screen with its plan");
  }
  void quit(AppUnderTest& app) {
    app.moveTo("home-scroll");
    app.key("ctrl+q");
    auto status = app.process().wait(kWait);  // a deadline for failing only
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
  }
  size_t historyRows() {
    std::string text = readFile(data_ / "history_v2.json");
    return text.empty() ? 0 : ks::Json::parse(text).size();
  }
  fs::path data_;
  std::map<std::string, std::string> env_;
  XServer x_;
};

TEST_F(HomeRunXvfbTest, ARunStartedWithEnterSettlesOnItsScoreAndTheNextSessionShowsItAsGhostAndTrend) {
  {
    AppUnderTest app(x_, {}, env_);
    ks::Json d = idle(app);
    EXPECT_EQ(textOf(d, "card-model"), "Idle");
    EXPECT_EQ(textOf(d, "card-processor"), "\xE2\x80\x94");
    EXPECT_EQ(textOf(d, "last-title"), "LAST RUN");
    EXPECT_EQ(textOf(d, "telemetry"), "no runs yet");
    // 2 rows × 2 units (CPU, dGPU): 2 × 19 + 9 + 18 + 4; before the plan, no row and the three default units: 52.
    EXPECT_EQ(heightOf(d, "live-chart"), 69);
    // The window fits the column: its last link's bottom and the margin of 20.
    d = app.waitForDump([](const ks::Json& x) {
      const ks::Json* links = AppUnderTest::node(x, "quiet-actions");
      return links && std::abs(links->at("rect")[1].asDouble() + links->at("rect")[3].asDouble() + 20 -
                               x.at("window").at("height").asDouble()) <= 1;
    }, "the window fitted to the planned home screen");
    std::vector<double> h = heights(app.events());
    ASSERT_GE(h.size(), 3u);
    EXPECT_EQ(h[0], 800) << "the window's first size, before its content is measured";
    EXPECT_LT(h[1], d.at("window").at("height").asDouble())
        << "the window did not grow when the plan's rows arrived: " << ::testing::PrintToString(h);
    app.screenshot("home_xvfb_idle");

    app.moveTo("home-scroll");
    app.key("Return");
    auto mid = app.waitForDump([](const ks::Json& x) {
      return std::regex_match(textOf(x, "progress-label"), std::regex("\\d+%  \xC2\xB7  00:0\\d")) && hasResult(x);
    }, "the running progress label and a result on the chart");
    EXPECT_EQ(textOf(mid, "pill-label"), "Stop Benchmark");
    EXPECT_EQ(textOf(mid, "last-title"), "LAST RESULT");
    app.screenshot("home_xvfb_running");
    app.waitForDump([&](const ks::Json& x) {
      return textOf(x, "pill-label") == "Run Benchmark" || textOf(x, "progress-label") != textOf(mid, "progress-label");
    }, "the progress label advancing");

    auto done = app.waitForStill([](const ks::Json& x) {
      return textOf(x, "card-target-title") == "KESTRUM SCORE" && textOf(x, "telemetry").rfind("Kestrum  ", 0) == 0;
    }, "the settled score");
    EXPECT_EQ(textOf(done, "pill-label"), "Run Benchmark");
    EXPECT_TRUE(std::regex_match(textOf(done, "card-processor"), std::regex("\\d+\\.\\d TOPS")));
    std::vector<std::string> t = titles(app.events());
    EXPECT_TRUE(anyMatches(t, "Kestrum \xE2\x80\x94 \\d+%"));
    EXPECT_TRUE(anyMatches(t, "Kestrum \xE2\x80\x94 \\d+\\.\\d TOPS")) << "the score title";
    EXPECT_EQ(done.at("window").at("title"), ks::Json(t.back()));
    app.screenshot("home_xvfb_settled");
    EXPECT_EQ(filesIn(data_ / "results", ".json"), 1u);
    EXPECT_EQ(filesIn(data_ / "reports", ".html"), 1u);
    EXPECT_TRUE(fs::exists(data_ / "latest_report.html"));
    EXPECT_EQ(historyRows(), 1u);
    quit(app);
  }
  AppUnderTest app(x_, {}, env_);
  ks::Json d = idle(app);
  EXPECT_TRUE(std::regex_match(textOf(d, "telemetry"), std::regex("Kestrum \\d+\\.\\d TOPS  \xC2\xB7  quick run.*")))
      << textOf(d, "telemetry");
  EXPECT_EQ(heightOf(d, "live-chart"), 69 + 15) << "the ghost legend";
  EXPECT_NE(AppUnderTest::node(d, "trend-strip")->get("label").asString().find("1 run"), std::string::npos);
  app.screenshot("home_xvfb_ghost_idle");
  app.moveTo("home-scroll");
  app.key("KP_Enter");
  app.waitForDump(hasResult, "a result of the second run beside the ghost");
  app.screenshot("home_xvfb_second");
  auto trend = app.waitForStill([](const ks::Json& x) {
    return AppUnderTest::node(x, "trend-strip")->get("label").asString().find("2 runs") != std::string::npos;
  }, "both runs in the trend strip");
  EXPECT_EQ(historyRows(), 2u);
  app.screenshot("home_xvfb_second_settled");
}

// What each press did, from the program's own events: a stop can end before any frame shows
// "Stopping", and a screenshot can outlast the arm window, so neither is waited for.
std::vector<std::string> pressOutcomes(const std::vector<ks::Json>& ev) {
  std::vector<std::string> out;
  for (const ks::Json& e : ev)
    if (e.get("event") == ks::Json("run_press"))
      out.push_back(e.get("outcome").asString() + "/" + e.get("phase").asString());
  return out;
}

TEST_F(HomeRunXvfbTest, EscapeIgnoredAtTheStartThenArmsThenStopsAndTheRunIsDiscarded) {
  env_.erase("KESTRUM_QUICK");  // a full run: it must still be going when the stop comes
  AppUnderTest app(x_, {}, env_);
  idle(app);
  app.moveTo("home-scroll");
  // One key stroke after the other: the Escape lands well within the 0.6 s grace and arms nothing.
  app.keys({"Return", "Escape"});
  auto pressed = [&](size_t n) {
    return pressOutcomes(app.waitForEvent([n](const std::vector<ks::Json>& e) { return pressOutcomes(e).size() >= n; },
                                          std::to_string(n) + " presses handled"));
  };
  EXPECT_EQ(pressed(2), (std::vector<std::string>{"started/running", "ignored/running"}));
  app.waitForDump([](const ks::Json& x) { return textOf(x, "progress-label").find("00:01") != std::string::npos; },
                  "a run a second old");
  EXPECT_EQ(textOf(app.dump(), "pill-label"), "Stop Benchmark") << "the early Escape armed the stop";

  app.key("Escape");
  EXPECT_EQ(pressed(3).back(), "armed/running");
  app.waitForDump([](const ks::Json& x) { return textOf(x, "pill-label") == "Esc again to stop"; }, "the armed stop");
  app.screenshot("home_xvfb_armed");
  // The screenshot may outlast the 2.5-s arm: two strokes in one go confirm the arm, or arm again and
  // confirm that. Either way the second of the pair that counts stops the run.
  app.keys({"Escape", "Escape"});
  std::vector<std::string> presses = pressed(5);
  const std::vector<std::string> pair(presses.begin() + 3, presses.end());
  EXPECT_TRUE(pair == (std::vector<std::string>{"stop_requested/stopping", "ignored/stopping"}) ||
              pair == (std::vector<std::string>{"armed/running", "stop_requested/stopping"}))
      << ::testing::PrintToString(pair);
  auto stopped = app.waitForStill([](const ks::Json& x) { return textOf(x, "pill-label") == "Run Benchmark"; },
                                  "the stopped run");
  EXPECT_EQ(textOf(stopped, "progress-label"), "Stopped" + kDot + "partial run discarded");
  EXPECT_EQ(textOf(stopped, "card-model"), "Idle");
  for (const std::string& label : textsOf(app.events(), "pill-label"))
    EXPECT_TRUE(std::regex_match(label, std::regex("Run Benchmark|Stop Benchmark|Esc again to stop|Stopping.*")))
        << label;
  app.screenshot("home_xvfb_stopped");
  EXPECT_EQ(historyRows(), 0u);
  EXPECT_EQ(filesIn(data_ / "results", ".json"), 0u);
  quit(app);
}

}  // namespace
}  // namespace kst
