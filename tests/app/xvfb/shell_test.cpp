// The desktop shell under Xvfb with the real runner and app library and a fresh data folder: the
// consent screen, the shortcuts, the overflow menu and the panels, clicked and typed by node key.
#include <gtest/gtest.h>

#include <fstream>

#include "core/json/json.h"
#include "tests/cli/cli_process.h"
#include "tests/ui/xvfb/x_session.h"

namespace kst {
namespace {

namespace fs = std::filesystem;

bool mapped(const ks::Json& d) { return d.at("window").get("mapped") == ks::Json(true); }

const ks::Json* withText(const ks::Json& d, const std::string& text) {
  for (const ks::Json& n : d.at("nodes").asArray())
    if (n.get("text") == ks::Json(text)) return &n;
  return nullptr;
}

ks::Json settingsOf(const fs::path& data) {
  std::string text = readFile(data / "settings.json");
  return text.empty() ? ks::Json::object() : ks::Json::parse(text);
}

// The processes started by pid (a run would start the worker).
std::string childrenOf(pid_t pid) {
  return readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
}

class ShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x_ = new XServer(); }
  static void TearDownTestSuite() { delete x_; }
  static XServer* x_;

  std::unique_ptr<AppUnderTest> start(bool accepted) {
    data_ = freshDir("shell-data");
    if (accepted) {
      std::ofstream(data_ / "settings.json") << R"({"terms_accepted": "2026-11-04", "share_results": false})";
    }
    auto app = std::make_unique<AppUnderTest>(*x_, std::vector<std::string>{}, std::map<std::string, std::string>{
                                                  {"KESTRUM_DATA", data_.string()}, {"KESTRUM_NO_BROWSER", "1"}});
    app->waitForDump([&](const ks::Json& d) { return mapped(d) && AppUnderTest::has(d, accepted ? "home-scroll" : "consent"); },
                     accepted ? "the home screen" : "the consent screen");
    return app;
  }
  fs::path data_;
};
XServer* ShellTest::x_ = nullptr;

TEST_F(ShellTest, TheConsentScreenSaysItsTextsIgnoresTheShortcutsAndAcceptingStoresTheTerms) {
  auto app = start(false);
  ks::Json d = app->dump();
  EXPECT_TRUE(withText(d, "TERMS OF USE AND PRIVACY POLICY"));
  EXPECT_TRUE(withText(d, "Version 2026-11-04."));
  EXPECT_TRUE(withText(d, "Kestrum is free to use under its Terms of Use and Privacy Policy. Kestrum cannot be used "
                          "without accepting both documents.\n\nCompleted runs are shared with the Kestrum results "
                          "database; you can turn sharing off later."));
  app->screenshot("shell-consent");
  app->moveTo("consent");
  for (const char* k : {"Return", "space", "ctrl+r", "KP_Enter"}) app->key(k);
  app->click("read-terms");
  d = app->waitForDump([](const ks::Json& x) { return AppUnderTest::has(x, "legal:TERMS OF USE"); }, "the terms");
  EXPECT_EQ(childrenOf(app->process().pid()), "") << "a shortcut started a run";
  const ks::Json* box = AppUnderTest::node(d, "legal-scroll:TERMS OF USE");
  ASSERT_TRUE(box);
  EXPECT_LE(box->at("rect")[3].asDouble(), 0.6 * d.at("window").at("height").asDouble() + 1);
  app->screenshot("shell-consent-terms");
  app->click("legal-scroll:TERMS OF USE");
  app->key("ctrl+a");
  app->key("ctrl+c");
  EXPECT_EQ(app->clipboard().rfind("Kestrum Terms of Use", 0), 0u) << app->clipboard().substr(0, 80);
  app->click("legal-close");
  app->waitForDump([](const ks::Json& x) { return AppUnderTest::has(x, "consent-accept"); }, "back to consent");
  EXPECT_FALSE(settingsOf(data_).contains("terms_accepted"));
  app->click("consent-accept");
  app->waitForDump([](const ks::Json& x) { return AppUnderTest::has(x, "home-scroll"); }, "the home screen");
  ks::Json s = settingsOf(data_);
  EXPECT_EQ(s.get("terms_accepted"), ks::Json("2026-11-04"));
  EXPECT_EQ(s.get("share_results"), ks::Json(true));
}

TEST_F(ShellTest, DecliningEndsTheProgramWithStatusZero) {
  auto app = start(false);
  app->click("consent-decline");
  auto status = app->process().wait(std::chrono::seconds(10));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

TEST_F(ShellTest, ShortcutsOpenPanelsOnlyWithTheirExactModifiersAndEachPanelOwnsEscape) {
  auto app = start(true);
  app->moveTo("home-scroll");
  app->key("ctrl+shift+comma");
  app->key("alt+comma");
  app->key("ctrl+comma");
  ks::Json d = app->waitForDump([](const ks::Json& x) { return AppUnderTest::has(x, "setting-share"); }, "settings");
  EXPECT_EQ(d.get("routes"), ks::Json(1)) << "only the plain Ctrl+Comma opened it";
  for (const char* k : {"setting-share", "setting-quick", "setting-extras", "setting-open_report"})
    EXPECT_TRUE(AppUnderTest::has(d, k)) << k;
  EXPECT_FALSE(AppUnderTest::has(d, "setting-auto_update")) << "not a slim build";
  app->screenshot("shell-settings");
  app->click("setting-quick");
  app->waitForDump([&](const ks::Json&) { return settingsOf(data_).get("quick") == ks::Json(true); }, "quick stored");
  app->click("setting-share");
  app->waitForDump([&](const ks::Json&) { return settingsOf(data_).get("share_results") == ks::Json(true); }, "share");
  app->click("setting-open_report");
  app->waitForDump([&](const ks::Json&) { return settingsOf(data_).get("open_report") == ks::Json(false); }, "open");
  app->key("Escape");
  app->waitForDump([](const ks::Json& x) { return x.get("routes") == ks::Json(0); }, "settings closed");
  app->key("ctrl+l");
  app->waitForDump([](const ks::Json& x) { return AppUnderTest::has(x, "reports-close"); }, "reports");
  app->key("Escape");
  app->waitForDump([](const ks::Json& x) { return x.get("routes") == ks::Json(0); }, "reports closed");
  app->key("ctrl+q");
  auto status = app->process().wait(std::chrono::seconds(10));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

TEST_F(ShellTest, TheOverflowMenuCopiesTheMachineIdAndShowsAbout) {
  auto app = start(true);
  app->click("overflow");
  ks::Json d = app->waitForDump([](const ks::Json& x) { return AppUnderTest::has(x, "menu"); }, "the menu");
  for (const char* k : {"about", "settings", "share", "id", "diagnose", "quit"}) EXPECT_TRUE(AppUnderTest::has(d, k)) << k;
  EXPECT_FALSE(AppUnderTest::has(d, "report")) << "no run was ever recorded";
  app->screenshot("shell-menu");
  app->click("id");
  app->waitForDump([](const ks::Json& x) { return x.get("routes") == ks::Json(0); }, "menu closed");
  std::string clip = app->clipboard();
  EXPECT_EQ(clip.size(), 32u) << clip;
  app->click("overflow");
  app->waitForDump([](const ks::Json& x) { return AppUnderTest::has(x, "about"); }, "the menu again");
  app->click("about");
  d = app->waitForDump([](const ks::Json& x) {
    const ks::Json* key = AppUnderTest::node(x, "about-install-key");
    return key && key->get("text").asString().rfind("install key: ", 0) == 0;
  }, "about with the install key");
  EXPECT_TRUE(withText(d, "Version 3.3.0  ·  score v3.3"));
  EXPECT_TRUE(withText(d, "development build · local reports only"));
  app->screenshot("shell-about");
  app->click("about-terms");
  app->waitForDump([](const ks::Json& x) { return AppUnderTest::has(x, "legal:TERMS OF USE"); }, "terms from about");
  app->screenshot("shell-about-terms");
  app->key("Escape");
  app->waitForDump([](const ks::Json& x) { return x.get("routes") == ks::Json(1); }, "back to about");
  app->click("about-close");
  app->waitForDump([](const ks::Json& x) { return x.get("routes") == ks::Json(0); }, "about closed");
  app->click("overflow");
  app->waitForDump([](const ks::Json& x) { return AppUnderTest::has(x, "quit"); }, "the menu for quitting");
  app->click("quit");
  auto status = app->process().wait(std::chrono::seconds(10));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace kst
