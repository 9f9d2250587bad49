// Downloads in the real program under Xvfb: a slim dev build with a fresh data folder against the
// loopback component server. The Download panel goes from the offer through a stopped download
// (partial files kept, resumed with a Range request) to done, a run then measures from the store, and
// removing the downloads is refused while something holds the files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "core/components/component_table.h"
#include "core/components/store_lock.h"
#include "servers/component_service.h"
#include "tests/cli/cli_process.h"
#include "tests/ui/xvfb/x_session.h"

namespace kst {
namespace {

namespace fs = std::filesystem;
using ks::Json;

const fs::path kObjects = fs::path(KS_BIN_DIR) / ".." / "share" / "kestrum" / "components";

// No route and no snack bar is still fading.
bool still(const Json& d) {
  for (const Json& n : d.at("nodes").asArray()) {
    const std::string label = n.get("label").isString() ? n.get("label").asString() : "";
    if ((label.rfind("route:", 0) == 0 || n.get("key") == Json("snack-bar")) && n.contains("opacity")) return false;
  }
  return true;
}

class DownloadXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kObjects)) GTEST_SKIP() << "no component objects in this build";
    dir = freshDir("download-xvfb");
    data = dir / "data";
    fs::create_directories(data);
    std::ofstream(data / "settings.json") << R"({"terms_accepted": "2026-11-04", "share_results": false})";
    server = std::make_unique<kstest::ComponentService>(kObjects, dir / "server", 300);
    env = {{"KESTRUM_DATA", data.string()}, {"KESTRUM_SLIM", "1"}, {"KESTRUM_COMPONENTS_URL", server->baseUrl()},
           {"KESTRUM_NO_BROWSER", "1"}, {"KESTRUM_QUICK", "1"}, {"KESTRUM_SECONDS", "0.2"}};
  }
  void TearDown() override {
    app.reset();
    server.reset();
    if (!dir.empty()) fs::remove_all(dir);
  }
  Json waitStill(const std::function<bool(const Json&)>& pred, const std::string& what) {
    return app->waitForDump([&](const Json& d) { return pred(d) && still(d); }, what);
  }
  void shot(const std::function<bool(const Json&)>& pred, const std::string& what, const std::string& name) {
    waitStill(pred, what);
    app->screenshot(name);
  }

  // A quick run with everything downloaded: it measures from the store and downloads nothing more.
  void runFromTheStore() {
    const size_t served = server->requests().size();
    app->click("pill-label");
    app->waitForDump([](const Json& j) { return textOf(j, "pill-label") == "Stop Benchmark"; }, "the run");
    // A run holds the store: removing is refused.
    app->moveTo("home-scroll");
    app->key("ctrl+comma");
    app->click("setting-remove-downloads");
    waitStill([](const Json& j) { return textOf(j, "snack-bar-text") == "Not while a benchmark or download is running."; },
              "the refusal during a run");
    app->key("Escape");
    // A whole quick run of the pack takes longer than one wait of the harness.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (textOf(app->dump(), "card-target-title") != "KESTRUM SCORE" && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The score shows before the history is written: the trend strip tells when the run is in it.
    app->waitForDump([](const Json& j) {
      const Json* trend = AppUnderTest::node(j, "trend-strip");
      return textOf(j, "card-target-title") == "KESTRUM SCORE" && trend &&
             trend->get("label").asString().find("1 run") != std::string::npos;
    }, "the settled score in the history");
    EXPECT_EQ(server->requests().size(), served) << "the run downloaded nothing more";
    const Json history = Json::parse(readFile(data / "history_v2.json"));
    ASSERT_EQ(history.size(), 1u);
    const Json record = Json::parse(readFile(history[0].at("path").asString()));
    EXPECT_EQ(record.at("verification").at("manifest"), Json("pinned"));
    ASSERT_GT(record.at("entries").size(), 0u);
    for (const auto& e : record.at("entries").asArray()) EXPECT_FALSE(e.contains("error")) << e.dump();
  }

  // Removing the downloads while another program holds the store's lock, then once it is free.
  void refusedWhileHeldThenRemoved(const ks::ComponentTable& table) {
    // Another program holding the store's lock: the files are in use.
    {
      auto lock = ks::StoreLock::tryAcquire(data / "store" / "lock");
      ASSERT_TRUE(lock);
      app->moveTo("home-scroll");
      app->key("ctrl+comma");
      app->click("setting-remove-downloads");
      waitStill([](const Json& j) {
        return textOf(j, "snack-bar-text") ==
               "Some files are in use. Close Kestrum and use \"kestrum-cli fetch --remove\", or try again after a restart.";
      }, "files in use");
      app->screenshot("download-remove-in-use");
    }
    EXPECT_TRUE(fs::exists(data / "store" / "packs"));
    app->click("setting-remove-downloads");
    waitStill([](const Json& j) { return AppUnderTest::has(j, "download-start"); }, "removed: the offer comes back");
    EXPECT_FALSE(fs::exists(data / "store" / "packs" / table.manifestSha.substr(0, 16) / "ocr_cls"));
  }

  fs::path dir, data;
  std::unique_ptr<kstest::ComponentService> server;
  std::map<std::string, std::string> env;
  std::unique_ptr<AppUnderTest> app;
};

TEST_F(DownloadXvfb, OfferStopKeepResumeDoneAndARunFromTheStore) {
  // The largest object stalls after 1 MB once: the download is still going when Stop comes.
  const ks::ComponentTable table = ks::ComponentTable::compiled();
  const ks::Component* largest = nullptr;
  for (const auto& [sha, c] : table.components)
    if (!largest || c.gzSize > largest->gzSize) largest = &c;
  ASSERT_TRUE(largest);
  server->setFaults(Json::object({{largest->objectName(), Json::parse(R"([{"mode":"stall","k":1000000,"times":1}])")}}));
  XServer x;
  app = std::make_unique<AppUnderTest>(x, std::vector<std::string>{}, env);

  Json d = waitStill([](const Json& j) { return AppUnderTest::has(j, "download-start"); }, "the offer at start");
  EXPECT_TRUE(std::regex_match(textOf(d, "download-text"),
                               std::regex("Kestrum needs to download its test files: \\d+ MB \\(\\d+ MB on disk\\)\\. "
                                          "Benchmarks can't run until they are here\\.")))
      << textOf(d, "download-text");
  EXPECT_FALSE(AppUnderTest::has(d, "download-message"));
  app->screenshot("download-needed");
  app->moveTo("download-start");
  app->key("Return");
  EXPECT_TRUE(server->requests().empty()) << "Enter started a download";

  app->click("download-start");
  auto partial = [](const Json& j) {
    const std::string p = labelOf(j, "download-progress");
    return p.rfind("progress:0.", 0) == 0 && p != "progress:0.000";
  };
  d = waitStill([&](const Json& j) { return partial(j) && server->requestsFor(largest->objectName()).size() == 1; },
                "a determinate bar part way");
  EXPECT_TRUE(std::regex_match(textOf(d, "download-text"), std::regex("\\d+ MB of \\d+ MB"))) << textOf(d, "download-text");
  app->screenshot("download-downloading");

  // With the panel closed the download goes on; removing the files is refused meanwhile.
  app->key("Escape");
  waitStill([](const Json& j) { return j.get("routes") == Json(0); }, "the panel closed");
  app->moveTo("home-scroll");
  app->key("ctrl+comma");
  app->click("setting-remove-downloads");
  shot([](const Json& j) { return textOf(j, "snack-bar-text") == "Not while a benchmark or download is running."; },
       "the refusal during a download", "download-remove-refused");
  app->key("Escape");
  waitStill([](const Json& j) { return j.get("routes") == Json(0); }, "settings closed");
  app->click("pill-label");
  waitStill([](const Json& j) { return AppUnderTest::has(j, "download-stop"); }, "a run press brings the panel back");

  app->click("download-stop");
  d = waitStill([](const Json& j) { return AppUnderTest::has(j, "download-message"); }, "the failed phase");
  EXPECT_EQ(textOf(d, "download-message"), "Download stopped.");
  app->screenshot("download-failed");
  const fs::path part = data / "store" / "downloads" / (largest->gzSha + ".part");
  ASSERT_TRUE(fs::exists(part)) << "Stop keeps the partial file";
  const auto kept = fs::file_size(part);
  EXPECT_GT(kept, 0u);
  app->click("download-later");
  waitStill([](const Json& j) { return j.get("routes") == Json(0); }, "Not now closed the panel");
  ASSERT_TRUE(fs::exists(part)) << "Not now keeps the partial file";
  EXPECT_EQ(fs::file_size(part), kept);

  app->click("pill-label");
  waitStill([](const Json& j) { return AppUnderTest::has(j, "download-start"); }, "the offer again");
  app->click("download-start");
  d = waitStill([](const Json& j) { return textOf(j, "download-text") == "Everything is here."; }, "done");
  app->screenshot("download-done");
  const auto resumed = server->requestsFor(largest->objectName());
  ASSERT_EQ(resumed.size(), 2u);
  EXPECT_EQ(resumed[1].at("headers").get("range"), Json("bytes=" + std::to_string(kept) + "-"));
  EXPECT_FALSE(fs::exists(part));

  app->click("download-close");
  waitStill([](const Json& j) { return j.get("routes") == Json(0); }, "the panel closed after done");
  runFromTheStore();
  if (HasFatalFailure()) return;
  refusedWhileHeldThenRemoved(table);
}

}  // namespace
}  // namespace kst
