// The desktop program's update under Xvfb: a manual check in a dev build, and the prod-flavoured
// test build against the loopback feed on a free port — the start-up offer, a stopped download,
// a manual check, the download and the install over the copy named by APPIMAGE, and packages whose
// signature fails after the download or at the install.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/components/component_table.h"
#include "core/json/json.h"
#include "servers/update_service.h"
#include "servers/update_signer.h"
#include "tests/cli/cli_process.h"
#include "tests/ui/xvfb/x_session.h"

namespace kst {
namespace {

namespace fs = std::filesystem;
using ks::Json;

constexpr const char* kFeed = "updates/linux-x86_64/appcast.xml";
const fs::path kBundled = fs::path(KS_BIN_DIR) / ".." / "share" / "kestrum" / "workloads";
const std::string kInstalled = "Installed. It runs the next time you open Kestrum.";
const std::string kBadSignature = "The download failed its signature check.";

void writeText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// No route is fading in or out.
bool settled(const Json& d) {
  for (const Json& n : d.at("nodes").asArray())
    if (n.get("label").isString() && n.get("label").asString().rfind("route:", 0) == 0 && n.contains("opacity"))
      return false;
  return true;
}

// The update panel's text once it is `text`, with every fade over.
std::function<bool(const Json&)> says(const std::string& text) {
  return [text](const Json& d) {
    const Json* n = AppUnderTest::node(d, "update-text");
    return n && n->get("text") == Json(text) && settled(d);
  };
}

std::function<bool(const Json&)> shows(const std::string& key) {
  return [key](const Json& d) { return AppUnderTest::has(d, key); };
}

std::function<bool(const Json&)> routes(int n) {
  return [n](const Json& d) { return d.get("routes") == Json(n) && settled(d); };
}

// Does `act` once and waits until `pred` holds.
Json until(AppUnderTest& app, const std::function<void()>& act, const std::function<bool(const Json&)>& pred,
           const std::string& what) {
  act();
  return app.waitForDump(pred, what);
}

Json tap(AppUnderTest& app, const std::string& key, const std::function<bool(const Json&)>& pred,
         const std::string& what) {
  return until(app, [&] { app.click(key); }, pred, what);
}

class DesktopUpdate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x_ = new XServer(); }
  static void TearDownTestSuite() { delete x_; }
  static XServer* x_;

  void SetUp() override {
    if (!fs::exists(kBundled / "manifest.json")) GTEST_SKIP() << "no bundled pack in this build";
    dir_ = freshDir("desktop-update");
    fs::create_directories(program().parent_path());
    fs::copy_file(fs::path(KS_PRODTEST_DIR) / "kestrum", program());
    oldProgram_ = readFile(program());
  }
  void TearDown() override {
    app_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  fs::path program() const { return dir_ / "install" / "Kestrum.AppImage"; }
  fs::path root() const { return dir_ / "root"; }
  fs::path staged(const fs::path& data) const { return data / "store" / "update" / "Kestrum.AppImage"; }

  // Accepted terms, and the bundled pack in the store so that no download of test files is asked for.
  void prepare(const fs::path& data) {
    writeText(data / "settings.json", R"({"terms_accepted": "2026-11-04", "share_results": false})");
    const fs::path pack = data / "store" / "packs" / ks::ComponentTable::compiled().manifestSha.substr(0, 16);
    fs::create_directories(pack);
    for (const auto& e : fs::directory_iterator(kBundled))
      if (e.path().filename() != "manifest.json") fs::create_symlink(fs::absolute(e.path()), pack / e.path().filename());
  }

  // The prod test build with its data folder under dir_/xdg; APPIMAGE names the copy.
  AppUnderTest& startProd() {
    prepare(dataProd());
    app_ = std::make_unique<AppUnderTest>(*x_, std::vector<std::string>{},
                                          std::map<std::string, std::string>{{"XDG_DATA_HOME", (dir_ / "xdg").string()},
                                                                             {"HOME", dir_.string()},
                                                                             {"APPIMAGE", program().string()},
                                                                             {"KESTRUM_NO_BROWSER", "1"},
                                                                             {"KSTEST_LOOPBACK", "http://127.0.0.1:" + std::to_string(port_)}},
                                          std::string(KS_PRODTEST_DIR) + "/kestrum");
    return *app_;
  }
  fs::path dataProd() const { return dir_ / "xdg" / "kestrum"; }

  // A package on the server: `bytes` at /pkg/<name>; the feed offers it as 3.4.0 with `signature`
  // (the package's own when empty).
  fs::path package(const std::string& name, const std::string& bytes) {
    writeText(root() / "pkg" / name, bytes);
    return root() / "pkg" / name;
  }
  void offer(const std::string& name, int64_t length, const std::string& signature) {
    EXPECT_NE(port_, 0) << "serve() before the offer: the feed names the server's port";
    const std::string item = "<item><title>Kestrum 3.4.0</title><enclosure url=\"http://127.0.0.1:" +
                             std::to_string(port_) + "/pkg/" + name +
                             "\" sparkle:shortVersionString=\"3.4.0\" length=\"" + std::to_string(length) +
                             "\" sparkle:edSignature=\"" + signature + "\"/></item>";
    writeText(root() / kFeed, "<?xml version=\"1.0\"?><rss><channel>" + item + "</channel></rss>\n");
    writeText(root() / (std::string(kFeed) + ".sig"), signer_.sign(root() / kFeed) + "\n");
  }
  void offerSigned(const std::string& name, const std::string& bytes) {
    const fs::path p = package(name, bytes);
    offer(name, int64_t(bytes.size()), signer_.sign(p));
  }
  std::unique_ptr<kstest::UpdateFeedServer> serve(const Json& script = Json::object()) {
    fs::create_directories(root());
    auto server = std::make_unique<kstest::UpdateFeedServer>(root(), 0, script, 120);
    port_ = server->port();  // a free one; the server reads the feed files at each request
    return server;
  }
  // Settings, then "Check for Updates…", until the answer shows.
  Json checkByHand(AppUnderTest& app, const std::function<bool(const Json&)>& answered, const std::string& what) {
    app.moveTo("home-scroll");
    until(app, [&] { app.key("ctrl+comma"); }, shows("setting-check-updates"), "the settings panel");
    return tap(app, "setting-check-updates", answered, what);
  }
  void expectOldProgram() {
    EXPECT_TRUE(readFile(program()) == oldProgram_) << "the old program changed";
    EXPECT_FALSE(fs::exists(program().string() + ".new"));
  }

  fs::path dir_;
  std::string oldProgram_;
  kstest::UpdateSigner signer_{KS_PRODTEST_KEY};
  std::unique_ptr<AppUnderTest> app_;
  int port_ = 0;  // of the server serve() started
};
XServer* DesktopUpdate::x_ = nullptr;

// A new program: a script long enough to show its size in megabytes.
std::string newProgram() { return "#!/bin/sh\necho 3.4.0\n#" + std::string(1500000, 'k') + "\n"; }

TEST_F(DesktopUpdate, ADevBuildSaysItDoesNotUpdateItself) {
  const fs::path data = dir_ / "dev-data";
  prepare(data);
  app_ = std::make_unique<AppUnderTest>(*x_, std::vector<std::string>{},
                                        std::map<std::string, std::string>{{"KESTRUM_DATA", data.string()},
                                                                           {"KESTRUM_SLIM", "1"},
                                                                           {"KESTRUM_NO_BROWSER", "1"},
                                                                           {"APPIMAGE", program().string()}});
  app_->waitForDump(shows("home-scroll"), "the home screen");
  Json d = checkByHand(*app_, says("Updates aren\u2019t available: this build does not update itself."), "the refusal");
  EXPECT_EQ(d.get("routes"), Json(2)) << "over the settings panel";
  app_->screenshot("update-dev-build");
  tap(*app_, "update-close", routes(1), "back to the settings");
  app_->screenshot("update-settings-link");
  expectOldProgram();
}

// A journal of a replacement killed part-way, but naming a file outside the program's folder that
// finishing the replacement would delete: the start refuses it, says so once, and touches nothing.
TEST_F(DesktopUpdate, TheStartRefusesAnUpdateJournalNamingAFileElsewhere) {
  const fs::path data = dir_ / "dev-data";
  prepare(data);
  const fs::path victim = dir_ / "elsewhere" / "victim.txt";
  writeText(victim, "someone else's");
  const fs::path journal = data / "update_replacement.json";
  const Json swap = Json::object({{"dest", victim.string()}, {"staged", victim.string() + ".new-9"}, {"aside", nullptr}});
  const std::string text = Json::object({{"state", "undoing"}, {"swaps", Json::array({swap})}, {"folders", Json::array()}}).dump();
  writeText(journal, text);
  app_ = std::make_unique<AppUnderTest>(*x_, std::vector<std::string>{},
                                        std::map<std::string, std::string>{{"KESTRUM_DATA", data.string()},
                                                                           {"KESTRUM_NO_BROWSER", "1"}});
  app_->waitForDump(shows("home-scroll"), "the home screen");
  EXPECT_EQ(readFile(victim), "someone else's");
  EXPECT_EQ(readFile(journal), text) << "kept as it was";
  const std::string said = "Kestrum: the update journal " + journal.string() + " was not used: it names " +
                           victim.string() + ", outside the program folder " +
                           fs::canonical(KS_BIN_DIR).string() + ". Nothing was changed.";
  const std::string output = app_->output();
  EXPECT_NE(output.find(said), std::string::npos) << output;
  EXPECT_EQ(output.find("update journal"), output.rfind("update journal")) << "said once: " << output;
}

TEST_F(DesktopUpdate, StartUpOfferStopThenAManualCheckDownloadsAndInstalls) {
  package("slow.AppImage", "");
  auto server = serve(Json::parse(R"({"/pkg/slow.AppImage": "slow"})"));
  offer("slow.AppImage", 1000, "c2ln");
  AppUnderTest& app = startProd();
  app.waitForDump(says("Kestrum 3.4.0 is available: 1 MB."), "the offer after the start-up check");
  app.screenshot("update-offer");
  Json d = tap(app, "update-download", [](const Json& x) {
    const Json* bar = AppUnderTest::node(x, "update-progress");
    return bar && bar->get("label").asString() != "progress:0.000" && settled(x);
  }, "bytes arriving");
  EXPECT_EQ(AppUnderTest::node(d, "update-text")->get("text"), Json("0 MB of 1 MB")) << "no further than the bar";
  app.screenshot("update-downloading");
  tap(app, "update-stop", says("Kestrum 3.4.0 is available: 1 MB."), "the same offer after Stop");
  tap(app, "update-later", routes(0), "the offer dismissed");

  offerSigned("Kestrum-3.4.0.AppImage", newProgram());
  checkByHand(app, says("Kestrum 3.4.0 is available: 2 MB."), "the offer of a manual check");
  tap(app, "update-download", says("Kestrum 3.4.0 is ready to install."), "the verified package");
  app.screenshot("update-ready");
  EXPECT_TRUE(readFile(program()) == oldProgram_) << "nothing replaced before Install";
  tap(app, "update-install", says(kInstalled), "the install");
  app.screenshot("update-installed");
  EXPECT_TRUE(readFile(program()) == newProgram()) << "the program file is not the package";
  EXPECT_EQ(::access(program().c_str(), X_OK), 0) << "the new program is executable";
  EXPECT_FALSE(fs::exists(program().string() + ".new"));
  EXPECT_FALSE(fs::exists(staged(dataProd())));
  tap(app, "update-close", routes(1), "back to the settings");
  bool ranged = false;
  for (const Json& r : server->requests()) {
    if (r.get("path") == Json("/pkg/Kestrum-3.4.0.AppImage")) ranged = ranged || !r.get("range").asString().empty();
  }
  EXPECT_FALSE(ranged) << "a fresh package download starts at byte 0";
}

TEST_F(DesktopUpdate, ABadSignatureAfterTheDownloadOrAtTheInstallLeavesTheOldProgram) {
  const std::string bytes = newProgram();
  const fs::path other = package("other.bin", "something else");
  package("bad.AppImage", bytes);
  auto server = serve();
  offer("bad.AppImage", int64_t(bytes.size()), signer_.sign(other));
  AppUnderTest& app = startProd();
  app.waitForDump(shows("update-download"), "the offer");
  tap(app, "update-download", says(kBadSignature), "the failed check");
  app.screenshot("update-failed");
  EXPECT_FALSE(fs::exists(staged(dataProd()))) << "a package that fails its check is deleted";
  expectOldProgram();
  tap(app, "update-close", routes(0), "closed");

  // A staged package changed after its check: the install checks it again.
  offerSigned("good.AppImage", bytes);
  checkByHand(app, shows("update-download"), "the offer of a manual check");
  tap(app, "update-download", says("Kestrum 3.4.0 is ready to install."), "the verified package");
  std::string tampered = bytes;
  tampered[12] = 'X';
  writeText(staged(dataProd()), tampered);
  tap(app, "update-install", says(kBadSignature), "the install's own check");
  expectOldProgram();
  EXPECT_FALSE(fs::exists(staged(dataProd())));
}

// The start-up check meets a feed that trickles one byte every 2 s and would hold the read for far
// longer than the wait below; quitting tells the read to stop, so the program ends long before.
TEST_F(DesktopUpdate, QuittingDuringTheStartUpCheckEndsTheProgram) {
  auto server = serve(Json::parse(std::string(R"({"/)") + kFeed + R"(": "slow"})"));
  AppUnderTest& app = startProd();
  app.waitForDump(shows("home-scroll"), "the home screen");
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  auto asked = [&] {
    for (const Json& r : server->requests())
      if (r.get("path") == Json(std::string("/") + kFeed)) return true;
    return false;
  };
  while (!asked() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(asked()) << "the start-up check never read the feed";
  app.moveTo("home-scroll");
  app.key("ctrl+q");
  // The feed would hold the read for the server's whole lifetime (120 s).
  const auto status = app.process().wait(std::chrono::seconds(60));
  ASSERT_TRUE(status) << "the program did not end while the feed read was in flight";
  EXPECT_EQ(*status, 0) << app.output();
}

}  // namespace
}  // namespace kst
