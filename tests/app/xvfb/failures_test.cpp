// The desktop program under Xvfb when something it does fails: an upload the address check refuses at
// start, and settings that cannot be written when a switch or a menu entry changes them. The program
// goes on in every case and says what went wrong.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "core/json/json.h"
#include "tests/cli/cli_process.h"
#include "tests/ui/xvfb/x_session.h"

namespace kst {
namespace {

namespace fs = std::filesystem;
using ks::Json;

// The snack bar has faded in (a node still fading carries its opacity).
bool shownFully(const Json& d) {
  const Json* bar = AppUnderTest::node(d, "snack-bar");
  return bar && !bar->contains("opacity");
}

// A folder the program cannot write in, for as long as this lives: the immutable attribute for root
// (whom permissions do not stop), no write permission for anyone else.
class Unwritable {
 public:
  explicit Unwritable(fs::path dir) : dir_(std::move(dir)) {
    if (::geteuid() == 0) {
      attribute_ = runProgramAt("/usr/bin/chattr", {"+i", dir_.string()}, {}).code == 0;
    } else {
      fs::permissions(dir_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
  }
  ~Unwritable() {
    if (attribute_) runProgramAt("/usr/bin/chattr", {"-i", dir_.string()}, {});
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
  }
  Unwritable(const Unwritable&) = delete;
  Unwritable& operator=(const Unwritable&) = delete;
  // Nothing can be made in the folder (a file system without the attribute lets root through).
  bool holds() const {
    const fs::path probe = dir_ / "probe";
    const bool made = std::ofstream(probe).good();
    std::error_code ec;
    fs::remove(probe, ec);
    return !made;
  }

 private:
  fs::path dir_;
  bool attribute_ = false;
};

class Failures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x_ = new XServer(); }
  static void TearDownTestSuite() { delete x_; }
  static XServer* x_;

  void TearDown() override {
    app_.reset();
    std::error_code ec;
    if (!data_.empty() && !HasFailure()) fs::remove_all(data_, ec);
  }

  // The program on the home screen over a fresh data folder holding `settings` and `files`.
  AppUnderTest& start(const std::string& settings, std::map<std::string, std::string> env = {},
                      const std::map<std::string, std::string>& files = {}) {
    data_ = freshDir("failures-data");
    std::ofstream(data_ / "settings.json") << settings;
    for (const auto& [name, text] : files) {
      fs::create_directories((data_ / name).parent_path());
      std::ofstream(data_ / name) << text;
    }
    env["KESTRUM_DATA"] = data_.string();
    env["KESTRUM_NO_BROWSER"] = "1";
    env["KESTRUM_WORKLOADS"] = (fs::path(KS_SOURCE_DIR) / "tests" / "fixtures" / "home_pack").string();
    app_ = std::make_unique<AppUnderTest>(*x_, std::vector<std::string>{}, env);
    app_->waitForStill([](const Json& d) { return d.at("window").get("mapped") == Json(true) &&
                                                  AppUnderTest::has(d, "pill-label"); }, "the home screen");
    return *app_;
  }
  // The program's output once it holds `text`; empty after the deadline.
  std::string waitForOutput(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      std::string out = app_->output();
      if (out.find(text) != std::string::npos) return out;
      if (std::chrono::steady_clock::now() > deadline || app_->process().wait(0ms)) return "";
      std::this_thread::sleep_for(20ms);
    }
  }
  void expectRunningThenQuit() {
    ASSERT_FALSE(app_->process().wait(0ms)) << "the program ended\n" << app_->output();
    app_->moveTo("home-scroll");
    app_->key("ctrl+q");
    auto status = app_->process().wait(kWait);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_EQ(*status, 0) << app_->output();
  }

  fs::path data_;
  std::unique_ptr<AppUnderTest> app_;
};
XServer* Failures::x_ = nullptr;

// The address check refuses plain http to a host other than a loopback name; the start-up upload of
// the queued submission logs that, as every failed upload, and the queue stays for a later start.
TEST_F(Failures, AQueuedSubmissionForARefusedResultsAddressIsLoggedAtStart) {
  start(R"({"terms_accepted": "2026-11-04", "share_results": true})",
        {{"KESTRUM_SUBMIT_URL", "http://127.0.0.2:9/v1/submissions"}}, {{"outbox/queued.json", "{}"}});
  const std::string out = waitForOutput("upload: ");
  EXPECT_NE(out.find("upload: results endpoint must be https: http://127.0.0.2:9/v1/submissions\n"), std::string::npos)
      << app_->output();
  expectRunningThenQuit();
  EXPECT_TRUE(fs::exists(data_ / "outbox" / "queued.json"));
}

// A switch whose setting cannot be written stays as it was and the snack bar says why. The menu's
// sharing entry has no message of its own: the failure escapes its handler and the guard around
// every handler shows it instead of ending the program.
TEST_F(Failures, SettingsThatCannotBeWrittenLeaveTheSwitchesAsTheyWere) {
  const std::string settings = R"({"terms_accepted": "2026-11-04", "share_results": false})";
  AppUnderTest& app = start(settings);
  app.moveTo("home-scroll");
  app.key("ctrl+comma");
  app.waitForStill([](const Json& d) { return AppUnderTest::has(d, "setting-quick"); }, "the settings panel");
  Unwritable frozen(data_);
  if (!frozen.holds()) GTEST_SKIP() << "this file system lets the test write in " << data_;

  for (const char* key : {"setting-quick", "setting-share"}) {
    app.click(key);
    Json d = app.waitForDump([](const Json& x) {
      return textOf(x, "snack-bar-text").rfind("The setting could not be saved: ", 0) == 0 && shownFully(x);
    }, std::string("the snack bar after ") + key);
    EXPECT_NE(textOf(d, "snack-bar-text").find(data_.string()), std::string::npos) << textOf(d, "snack-bar-text");
    EXPECT_EQ(labelOf(d, key), "switch:off") << key;
    ASSERT_FALSE(app.process().wait(0ms)) << "the program ended\n" << app.output();
    if (std::string(key) == "setting-quick") app.screenshot("failures-setting-not-saved");
    app.waitForDump([](const Json& x) { return !AppUnderTest::has(x, "snack-bar"); }, "the snack bar gone");
  }
  app.key("Escape");
  app.waitForStill([](const Json& d) { return d.get("routes") == Json(0); }, "the settings panel closed");

  app.click("overflow");
  app.waitForStill([](const Json& d) { return AppUnderTest::has(d, "share"); }, "the menu");
  app.click("share");
  app.waitForDump([](const Json& x) {
    const std::string t = textOf(x, "snack-bar-text");
    return t.rfind("Something went wrong: ", 0) == 0 && t.ends_with("  \xC2\xB7  see last_error.txt") && shownFully(x);
  }, "the guard's snack bar");
  app.screenshot("failures-guard-snack-bar");
  EXPECT_NE(app.output().find("  action failed: "), std::string::npos) << app.output();
  EXPECT_EQ(readFile(data_ / "settings.json"), settings);
  expectRunningThenQuit();
}

}  // namespace
}  // namespace kst
