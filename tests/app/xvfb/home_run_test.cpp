// A whole quick run watched on the home screen under Xvfb: the CPU and the CUDA double on a pack of
// small GEMM chains. Idle texts, the start, the title and progress label during the run, results on
// the chart, the settled score, the saved record, and a second run with the first as ghost and trend.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/cli/cli_process.h"
#include "tests/ui/xvfb/x_session.h"

namespace kst {
namespace {

namespace fs = std::filesystem;

const std::string kFake = std::string(KS_TEST_BIN_DIR) + "/fakes/libksfake_cuda.so";
const std::string kOneCard =
    R"([{"pci_id":"2684","bus_id":"0000:01:00.0","model":"NVIDIA GeForce RTX 4090","cc":"8.9","uuid":"00112233445566778899aabbccddee01"}])";
const fs::path kPack = fs::path(KS_SOURCE_DIR) / "tests" / "fixtures" / "cublaslt_pack";

std::string textOf(const ks::Json& dump, const std::string& key) {
  const ks::Json* n = AppUnderTest::node(dump, key);
  return n && n->get("text").isString() ? n->get("text").asString() : "";
}

std::vector<std::string> titles(const std::vector<ks::Json>& ev) {
  std::vector<std::string> out;
  for (const ks::Json& e : ev)
    if (e.get("event") == ks::Json("title")) out.push_back(e.get("title").asString());
  return out;
}

bool anyStartsWith(const std::vector<std::string>& v, const std::string& head, const std::string& tail = "") {
  for (const auto& s : v)
    if (s.rfind(head, 0) == 0 && s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0)
      return true;
  return false;
}

TEST(HomeRunXvfbTest, AQuickRunOnTheFakeGpuIsWatchedFromIdleToTheScoreAndTheSecondRunShowsTheFirst) {
  const fs::path data = freshDir("home-run");
  struct Cleanup { fs::path dir; ~Cleanup() { std::error_code ec; fs::remove_all(dir, ec); } } cleanup{data};
  std::map<std::string, std::string> env = {{"KESTRUM_DATA", data.string()}, {"KESTRUM_WORKLOADS", kPack.string()},
                                            {"KESTRUM_CUBLAS_FAKE", kFake}, {"KESTRUM_QUICK", "1"},
                                            {"KESTRUM_NO_BROWSER", "1"},
                                            {"KSFAKE_DEVICES", kOneCard}};
  ASSERT_EQ(runProgram({"--accept-terms", "devices"}, env).code, 0);
  XServer x;
  AppUnderTest app(x, {}, env);
  auto idle = app.waitForDump(
      [](const ks::Json& d) { return textOf(d, "pill-label") == "Run Benchmark" && textOf(d, "card-model") == "Idle"; },
      "the idle home screen");
  EXPECT_EQ(textOf(idle, "card-processor"), "\xE2\x80\x94");
  EXPECT_EQ(textOf(idle, "last-title"), "LAST RUN");
  app.screenshot("home_xvfb_idle");

  app.click("pill-label");
  auto mid = app.waitForDump(
      [](const ks::Json& d) { return textOf(d, "progress-label").find("%  \xC2\xB7  00:0") != std::string::npos; },
      "the running progress label");
  EXPECT_EQ(textOf(mid, "pill-label"), "Stop Benchmark");
  app.waitForDump([](const ks::Json& d) {
    const ks::Json* chart = AppUnderTest::node(d, "live-chart");
    return chart && chart->get("label").isString() && chart->get("label").asString().size() > 12;
  }, "a result on the live chart");
  app.screenshot("home_xvfb_running");

  auto done = app.waitForDump([](const ks::Json& d) { return textOf(d, "card-target-title") == "KESTRUM SCORE"; },
                              "the settled score");
  EXPECT_EQ(textOf(done, "pill-label"), "Run Benchmark");
  auto ev = app.waitForEvent([](const std::vector<ks::Json>& e) { return anyStartsWith(titles(e), "Kestrum \xE2\x80\x94 ", " TOPS"); },
                             "the score title");
  EXPECT_TRUE(anyStartsWith(titles(ev), "Kestrum \xE2\x80\x94 ", "%"));
  app.screenshot("home_xvfb_settled");
  EXPECT_TRUE(fs::exists(data / "history_v2.json"));

  app.click("pill-label");
  app.waitForDump([](const ks::Json& d) { return textOf(d, "pill-label") == "Stop Benchmark"; }, "the second run");
  auto trend = app.waitForDump([](const ks::Json& d) {
    const ks::Json* t = AppUnderTest::node(d, "trend-strip");
    return t && t->get("label").asString().find("1 run") != std::string::npos;
  }, "the first run in the trend strip");
  EXPECT_NE(AppUnderTest::node(trend, "trend-strip"), nullptr);
  app.screenshot("home_xvfb_second");
}

}  // namespace
}  // namespace kst
