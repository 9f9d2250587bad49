// The desktop shell under Xvfb with the real runner and app library and a fresh data folder: the
// consent screen, the shortcuts, the overflow menu and the panels, clicked and typed by node key.
// Runs measure the CPU and the CUDA double on the home fixture pack, so a started run is seen at once.
// Every screen and panel is shot once it stands still, under build/ui-shots/shell-*.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "core/json/json.h"
#include "tests/cli/cli_process.h"
#include "tests/ui/xvfb/x_session.h"

namespace kst {
namespace {

namespace fs = std::filesystem;

// The braces are left out so that a test can append more settings to this text; start puts them
// around the whole.
const std::string kAccepted = R"("terms_accepted": "2026-11-04", "share_results": false)";
const std::string kOneCard =
    R"([{"pci_id":"2684","bus_id":"0000:01:00.0","model":"NVIDIA GeForce RTX 4090","cc":"8.9","uuid":"00112233445566778899aabbccddee01"}])";
// Both cards are the same model and differ only in bus id and uuid, so those two fields are what
// tells them apart.
const std::string kTwoCards =
    R"([{"pci_id":"2684","bus_id":"0000:01:00.0","model":"NVIDIA GeForce RTX 4090","cc":"8.9","uuid":"00112233445566778899aabbccddee01"},)"
    R"({"pci_id":"2684","bus_id":"0000:02:00.0","model":"NVIDIA GeForce RTX 4090","cc":"8.9","uuid":"00112233445566778899aabbccddee02"}])";

bool mapped(const ks::Json& d) { return d.at("window").get("mapped") == ks::Json(true); }

// The whole text of a node must match, not a part of it. The pointer returned points into the
// dump, so the dump has to outlive it.
const ks::Json* withText(const ks::Json& d, const std::string& text) {
  for (const ks::Json& n : d.at("nodes").asArray())
    if (n.get("text") == ks::Json(text)) return &n;
  return nullptr;
}

// A missing or empty file reads as an empty object, so tests can ask for a setting before the
// program has stored one, as on the consent screen.
ks::Json settingsOf(const fs::path& data) {
  std::string text = readFile(data / "settings.json");
  return text.empty() ? ks::Json::object() : ks::Json::parse(text);
}

// The processes started by pid (a run would start the worker).
std::string childrenOf(pid_t pid) {
  // The kernel writes the ids of the children with spaces between them and nothing when there are
  // none, so the tests compare this with an empty text.
  return readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
}

// The number of routes open over the base screen: 0 for the home screen alone, 1 with the settings
// open, 2 with the licences over About. Escape is expected to lower it by one.
bool routes(const ks::Json& d, int n) { return d.get("routes") == ks::Json(n); }

// The tests share one X server, but each starts its own program through start, which also makes
// the data folder. Keys and clicks go in through that program, and results are read back from its
// node dumps, its events and the files in data_.
class ShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x_ = new XServer(); }
  static void TearDownTestSuite() { delete x_; }
  static XServer* x_;

  // settings: the body of settings.json, or "" for none (the terms not accepted); files: more files of
  // the data folder.
  std::unique_ptr<AppUnderTest> start(const std::string& settings, std::map<std::string, std::string> env = {},
                                      const std::map<std::string, std::string>& files = {},
                                      const XServer* x = nullptr) {
    data_ = freshDir("shell-data");
    if (!settings.empty()) std::ofstream(data_ / "settings.json") << "{" << settings << "}";
    for (const auto& [name, text] : files) std::ofstream(data_ / name) << text;
    // Values set by assignment hold whatever a test passes in env. Those added with emplace give
    // way to the test's own, which is how one test brings two cards and another the bundled
    // workloads.
    env["KESTRUM_DATA"] = data_.string();
    env["KESTRUM_NO_BROWSER"] = "1";
    env.emplace("KESTRUM_WORKLOADS", (fs::path(KS_SOURCE_DIR) / "tests" / "fixtures" / "home_pack").string());
    env["KESTRUM_CUBLAS_FAKE"] = std::string(KS_TEST_BIN_DIR) + "/fakes/libksfake_cuda.so";
    env["KESTRUM_QUICK"] = "1";
    env.emplace("KSFAKE_DEVICES", kOneCard);
    auto app = std::make_unique<AppUnderTest>(x ? *x : *x_, std::vector<std::string>{}, env);
    // Without settings the terms are not accepted, so the consent screen is the one to wait for;
    // with any settings it is the home screen. A test that passes settings must therefore include
    // the accepted terms.
    bool home = !settings.empty();
    // Shown by the window's gate once placed; without a window manager it stood at the origin before.
    app->waitForEvent([](const std::vector<ks::Json>& e) {
      return std::any_of(e.begin(), e.end(), [](const ks::Json& x) { return x.get("event") == ks::Json("show"); });
    }, "the window shown");
    app->waitForStill([&](const ks::Json& d) { return mapped(d) && d.at("window").at("x") != ks::Json(0) &&
                                                   AppUnderTest::has(d, home ? "pill-label" : "consent"); },
                      home ? "the home screen" : "the consent screen");
    return app;
  }
  // ASSERT_TRUE returns from this helper only, not from the test, and keeps the missing status
  // from being read. Callers use it as their last step, after a quit key or a click that ends the
  // program.
  static void expectExit(AppUnderTest& app) {
    auto status = app.process().wait(kWait);  // a deadline for failing only
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_EQ(*status, 0) << app.output();
  }
  // The pill's label once it reads one of the run's labels, or its idle one.
  static std::string waitForPill(AppUnderTest& app, bool running, const std::string& what) {
    // With running true, any label other than the idle one ends the wait, so callers compare the
    // returned text with the exact label they expect. With running false only the idle label does.
    ks::Json d = app.waitForDump([running](const ks::Json& x) {
      return (textOf(x, "pill-label") == "Run Benchmark") != running;
    }, what);
    // A null dump becomes an empty text, so the caller's comparison fails with a message and no
    // node is looked up in it.
    return d.isNull() ? "" : textOf(d, "pill-label");
  }
  // Stops the running run with two presses of Escape once the start's grace has passed: one stroke
  // after the other, so a loaded machine cannot let the arm lapse between them.
  static void stopRun(AppUnderTest& app) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // at least the grace, whatever the load
    app.keys({"Escape", "Escape"});
    // Returning only at the idle label lets the caller press a run key next and have it start a
    // new run, not act on the old one.
    app.waitForStill([](const ks::Json& x) { return textOf(x, "pill-label") == "Run Benchmark"; }, "the stopped run");
  }
  // Replaced by each call of start. After a click the tests read settings.json here to see what
  // the program really stored, beside what it shows.
  fs::path data_;
};
XServer* ShellTest::x_ = nullptr;

TEST_F(ShellTest, TheConsentScreenSaysItsTextsIgnoresTheShortcutsAndAcceptingStoresTheTerms) {
  auto app = start("");
  ks::Json d = app->dump();
  EXPECT_TRUE(withText(d, "TERMS OF USE AND PRIVACY POLICY"));
  EXPECT_TRUE(withText(d, "Version 2026-11-04."));
  EXPECT_TRUE(withText(d, "Kestrum is free to use under its Terms of Use and Privacy Policy. Kestrum cannot be used "
                          "without accepting both documents.\n\nCompleted runs are shared with the Kestrum results "
                          "database; you can turn sharing off later."));
  app->screenshot("shell-consent");
  app->moveTo("consent");
  // Nothing visible should follow these keys, so there is nothing to wait for. The click after
  // them opens the terms, and once those show, the keys sent earlier have been handled and the
  // check for child processes means something.
  for (const char* k : {"Return", "space", "ctrl+r", "KP_Enter"}) app->key(k);
  app->click("read-terms");
  d = app->waitForStill([](const ks::Json& x) { return AppUnderTest::has(x, "legal:TERMS OF USE"); }, "the terms");
  EXPECT_EQ(childrenOf(app->process().pid()), "") << "a shortcut started a run";
  const ks::Json* box = AppUnderTest::node(d, "legal-scroll:TERMS OF USE");
  ASSERT_TRUE(box);
  // The text box may take at most 0.6 of the window's height, so long terms scroll inside it; the
  // 1 allows for rounding to whole pixels.
  EXPECT_LE(box->at("rect")[3].asDouble(), 0.6 * d.at("window").at("height").asDouble() + 1);
  app->screenshot("shell-consent-terms");
  // The click puts the focus into the text, so that Ctrl+A and Ctrl+C act on the terms.
  app->click("legal-scroll:TERMS OF USE");
  app->key("ctrl+a");
  app->key("ctrl+c");
  app->waitForClipboard([](const std::string& t) { return t.rfind("Kestrum Terms of Use", 0) == 0; }, "the terms");
  app->click("legal-close");
  app->waitForDump([](const ks::Json& x) { return AppUnderTest::has(x, "consent-accept"); }, "back to consent");
  app->key("Tab");
  app->waitForStill([](const ks::Json& x) { return AppUnderTest::has(x, "consent-accept"); }, "a link focused");
  app->screenshot("shell-consent-focus");
  // Reading the terms, pressing run keys and moving the focus must not count as consent; only the
  // click that follows may store it.
  EXPECT_FALSE(settingsOf(data_).contains("terms_accepted"));
  app->click("consent-accept");
  // The window leaves the consent screen's height for the home screen's: content and two margins of 20.
  d = app->waitForStill([](const ks::Json& x) {
    const ks::Json* links = AppUnderTest::node(x, "quiet-actions");
    // Before the plan arrives the chart is lower, and the window could already fit that shorter
    // column. Waiting for "Ready" keeps the check from passing on the size before the last one.
    if (textOf(x, "progress-label").rfind("Ready", 0) != 0) return false;  // the plan's rows are in
    return links && std::abs(links->at("rect")[1].asDouble() + links->at("rect")[3].asDouble() + 20 -
                             x.at("window").at("height").asDouble()) <= 1;
  }, "the home screen fitted to its content");
  EXPECT_EQ(d.at("window").at("width"), ks::Json(368));
  // The menu button floats in the top right corner, clear of the badge and inside the window.
  const ks::Json& menu = AppUnderTest::node(d, "overflow")->at("rect");
  const ks::Json& badge = AppUnderTest::node(d, "brand-badge")->at("rect");
  // The rectangle is x, y, width, height, so this is the button's right edge: 368 - 8 = 360, the
  // same margin of 8 as at the top.
  EXPECT_EQ(menu[0].asDouble() + menu[2].asDouble(), 368 - 8);
  EXPECT_EQ(menu[1].asDouble(), 8);
  EXPECT_TRUE(menu[0].asDouble() >= badge[0].asDouble() + badge[2].asDouble() ||
              menu[1].asDouble() + menu[3].asDouble() <= badge[1].asDouble())
      << "the menu button overlaps the badge";
  ks::Json s = settingsOf(data_);
  EXPECT_EQ(s.get("terms_accepted"), ks::Json("2026-11-04"));
  // No settings file existed before, so this value comes from accepting: sharing starts switched
  // on, as the consent text announces.
  EXPECT_EQ(s.get("share_results"), ks::Json(true));
  app->screenshot("shell-home");
}

TEST_F(ShellTest, DecliningEndsTheProgramWithStatusZero) {
  auto app = start("");
  app->click("consent-decline");
  expectExit(*app);
}

// Shift, Alt or Meta with a run key or a quit key does nothing; a panel keeps the run keys from the
// shell (its Enter closes it); each plain run key starts a run, Escape stops it, and a held key repeats.
TEST_F(ShellTest, RunKeysStartARunOnlyOnTheHomeScreenWithoutAPanelAndEscapeStopsIt) {
  auto app = start(kAccepted);
  app->moveTo("home-scroll");
  for (const char* k : {"shift+Return", "alt+Return", "super+Return", "shift+KP_Enter", "shift+space", "alt+space",
                        "ctrl+shift+r", "ctrl+alt+r", "ctrl+super+r", "r", "ctrl+shift+q", "ctrl+alt+w", "super+q",
                        "ctrl+shift+comma", "alt+comma", "ctrl+alt+l", "shift+Escape"})
    app->key(k);
  // Keys are handled in order: once Ctrl+Comma's settings show, every variant before it was handled.
  app->key("ctrl+comma");
  ks::Json settings = app->waitForStill([](const ks::Json& x) { return AppUnderTest::has(x, "setting-share"); }, "settings");
  // Had one of the variants opened a panel, the settings would lie over it and the count would be
  // 2.
  EXPECT_TRUE(routes(settings, 1)) << "a variant of Ctrl+Comma or Ctrl+L opened a panel";
  app->moveTo("setting-share");
  for (const char* k : {"space", "ctrl+r"}) app->key(k);
  app->key("Return");
  ks::Json d = app->waitForStill([](const ks::Json& x) { return routes(x, 0); }, "settings closed by Enter");
  EXPECT_EQ(textOf(d, "pill-label"), "Run Benchmark");
  EXPECT_EQ(childrenOf(app->process().pid()), "") << "a variant or a key under a panel started a run";
  // A wait of zero only asks whether the program has ended; an empty answer means it still runs.
  ASSERT_FALSE(app->process().wait(std::chrono::milliseconds(0))) << "a variant of a quit key quit";

  app->moveTo("home-scroll");
  // Each key gets a complete run of its own. stopRun brings the idle label back in between,
  // without which the next key would meet a run already going.
  for (const char* k : {"Return", "KP_Enter", "space", "ctrl+r"}) {
    app->key(k);
    EXPECT_EQ(waitForPill(*app, true, std::string("the run started by ") + k), "Stop Benchmark") << k;
    stopRun(*app);
  }
  // Held Enter starts once and its repeats never arm a stop; held Escape arms and its repeat stops.
  const size_t before = app->events().size();
  // The hold of 1200 ms outlasts the 0.6 s grace after a start, so key repeats may still arrive
  // once a press is no longer ignored for being early.
  app->hold("Return", std::chrono::milliseconds(1200));
  app->waitForDump([](const ks::Json& x) { return textOf(x, "pill-label") == "Stop Benchmark"; }, "the held Enter's run");
  const std::vector<ks::Json> events = app->events();
  // Only events since the hold are counted, because each stopRun above has armed a stop on
  // purpose. The min keeps the starting point inside the list should it be shorter than before.
  EXPECT_EQ(std::count_if(events.begin() + std::min(before, events.size()), events.end(), [](const ks::Json& e) {
              return e.get("event") == ks::Json("run_press") && e.get("outcome") == ks::Json("armed");
            }), 0) << "a repeat of the held Enter armed the stop";
  app->hold("Escape", std::chrono::milliseconds(1200));
  // A stop can finish before a dump catches "Stopping", so the idle label is accepted too. The
  // wait after this one then asks for "Stopped", which a run that ended by itself would not show.
  app->waitForDump([](const ks::Json& x) { return textOf(x, "pill-label").rfind("Stopping", 0) == 0 ||
                                                  textOf(x, "pill-label") == "Run Benchmark"; }, "a held Escape's stop");
  app->waitForStill([](const ks::Json& x) { return textOf(x, "progress-label").rfind("Stopped", 0) == 0; },
                    "the stopped run");
  app->key("ctrl+w");
  expectExit(*app);
}

// A laptop's 1366 x 768 display is short: the home screen takes its compact sizes (the 88 px badge), and a
// run over two cards of the CUDA double settles on its score there.
TEST_F(ShellTest, AShortDisplayShowsTheCompactHomeAndARunOnTwoCardsSettles) {
  // This server has its own screen size and leaves the shared one alone. It is declared before the
  // program, so it is destroyed after it and the display outlives its client.
  XServer laptop("1366x768x24");
  auto app = start(kAccepted, {{"KSFAKE_DEVICES", kTwoCards}}, {}, &laptop);
  // An empty label or "Preparing" means the plan is not there yet; the badge is measured after
  // that, when the layout has its rows.
  ks::Json d = app->waitForStill([](const ks::Json& x) { return !textOf(x, "progress-label").empty() &&
                                                          textOf(x, "progress-label").find("Preparing") == std::string::npos; },
                                 "the planned home screen");
  const ks::Json* badge = AppUnderTest::node(d, "brand-badge");
  ASSERT_TRUE(badge);
  EXPECT_EQ(badge->at("rect")[2], ks::Json(88));
  EXPECT_EQ(badge->at("rect")[3], ks::Json(88));
  app->screenshot("compact-home");
  app->moveTo("home-scroll");
  app->key("Return");
  EXPECT_EQ(waitForPill(*app, true, "the run"), "Stop Benchmark");
  app->screenshot("compact-two-cards-running");
  app->waitForStill([](const ks::Json& x) {
    // The two spaces after "Kestrum" matter: a settled run's line has them, while the line about
    // an earlier run has one space, as in "Kestrum 12.3 TOPS". The idle label alone would also fit
    // the moment before the run starts.
    return textOf(x, "pill-label") == "Run Benchmark" && textOf(x, "telemetry").rfind("Kestrum  ", 0) == 0;
  }, "the settled score");
  app->screenshot("compact-two-cards-settled");
  app->key("ctrl+q");
  expectExit(*app);
}

TEST_F(ShellTest, QuittingDuringARunEndsTheProgramCleanly) {
  auto app = start(kAccepted);
  app->moveTo("home-scroll");
  app->key("Return");
  EXPECT_EQ(waitForPill(*app, true, "the run"), "Stop Benchmark");
  // Waiting for the first second puts the quit in the middle of a run, with work to end, and not
  // at the moment of the start.
  app->waitForDump([](const ks::Json& x) { return textOf(x, "progress-label").find("00:01") != std::string::npos; },
                   "the run under way");
  app->key("ctrl+q");
  expectExit(*app);
}

TEST_F(ShellTest, SettingsShowTheStoredTruthsStoreEachClickAndEscapeCloses) {
  // "quick" as the text "true" is off; "open_report" absent is on.
  auto app = start(kAccepted + R"(, "quick": "true")");
  app->moveTo("home-scroll");
  app->key("ctrl+comma");
  ks::Json d = app->waitForStill([](const ks::Json& x) { return AppUnderTest::has(x, "setting-share"); }, "settings");
  EXPECT_TRUE(routes(d, 1));
  // The states come from different sources: sharing is stored as false, quick holds a text and not
  // a JSON true, extras is absent and off by default, and open_report is absent and on by default.
  const std::vector<std::pair<std::string, std::string>> shown = {
      {"setting-share", "switch:off"}, {"setting-quick", "switch:off"}, {"setting-extras", "switch:off"},
      {"setting-open_report", "switch:on"}};
  for (const auto& [key, state] : shown) EXPECT_EQ(labelOf(d, key), state) << key;
  EXPECT_FALSE(AppUnderTest::has(d, "setting-auto_update")) << "not a slim build";
  EXPECT_FALSE(AppUnderTest::has(d, "setting-check-updates"));
  app->screenshot("shell-settings");
  // The key names the switch on the panel and stored the entry in settings.json; they differ for
  // sharing, where setting-share writes share_results.
  struct Click { std::string key, stored; ks::Json value; };
  // Each value is the opposite of what the switch showed before that click, so open_report goes to
  // false first. Quick comes twice, to true and back to false, which shows that a click toggles
  // and does not just switch on.
  const std::vector<Click> clicks = {{"setting-quick", "quick", ks::Json(true)},
                                     {"setting-extras", "extras", ks::Json(true)},
                                     {"setting-open_report", "open_report", ks::Json(false)},
                                     {"setting-share", "share_results", ks::Json(true)},
                                     {"setting-quick", "quick", ks::Json(false)}};
  for (const Click& c : clicks) {
    app->click(c.key);
    app->waitForDump([&](const ks::Json& x) {
      // The file is read anew at each poll, and file and switch must agree in the same poll. A
      // switch that moves without storing, or stores without moving, runs into the deadline.
      return settingsOf(data_).get(c.stored) == c.value &&
             labelOf(x, c.key) == (c.value == ks::Json(true) ? "switch:on" : "switch:off");
    }, c.key + " stored and shown");
  }
  app->key("Escape");
  app->waitForDump([](const ks::Json& x) { return routes(x, 0); }, "settings closed");
  app->key("ctrl+l");
  app->waitForDump([](const ks::Json& x) { return AppUnderTest::has(x, "reports-close"); }, "reports");
  app->key("Escape");
  app->waitForDump([](const ks::Json& x) { return routes(x, 0); }, "reports closed");
  app->key("ctrl+q");
  expectExit(*app);
}

TEST_F(ShellTest, EveryOverflowEntryDoesItsWork) {
  auto app = start(kAccepted);
  // Opens the menu, waits until the wanted entry stands still and clicks it. The dump returned was
  // taken before the click, so it shows the menu's entries and not what the click led to.
  auto menu = [&](const std::string& entry) {
    app->click("overflow");
    ks::Json d = app->waitForStill([&](const ks::Json& x) { return AppUnderTest::has(x, "menu") && AppUnderTest::has(x, entry); },
                                   "the menu for " + entry);
    app->click(entry);
    return d;
  };
  ks::Json d = menu("about");
  for (const char* k : {"about", "settings", "share", "id", "diagnose", "quit"}) EXPECT_TRUE(AppUnderTest::has(d, k)) << k;
  EXPECT_FALSE(AppUnderTest::has(d, "report")) << "no run was ever recorded";
  // The wait is for the install key and not just for the panel, so the texts checked below come
  // from a dump in which About is filled in.
  d = app->waitForStill([](const ks::Json& x) {
    return textOf(x, "about-install-key").rfind("install key: ", 0) == 0;
  }, "about with the install key");
  EXPECT_TRUE(withText(d, "Version 3.3.0  \xC2\xB7  score v3.3"));
  EXPECT_TRUE(withText(d, "development build \xC2\xB7 local reports only"));
  EXPECT_TRUE(withText(d, "Measures what your NPU actually delivers \xE2\x80\x94\nthroughput, accuracy and where the "
                          "work ran \xE2\x80\x94\non ONNX Runtime and cuBLASLt."))
      << "the tagline's promise, with this build's engines";
  app->screenshot("shell-about");
  app->click("about-terms");
  app->waitForStill([](const ks::Json& x) { return AppUnderTest::has(x, "legal:TERMS OF USE"); }, "terms from about");
  app->screenshot("shell-about-terms");
  app->key("Escape");
  // Escape closes the top panel only: the terms over About count 2, and 1 must be left, with About
  // still open.
  app->waitForDump([](const ks::Json& x) { return routes(x, 1); }, "back to about");
  app->click("about-close");
  app->waitForStill([](const ks::Json& x) { return routes(x, 0); }, "about closed");

  menu("settings");
  app->waitForStill([](const ks::Json& x) { return AppUnderTest::has(x, "setting-share"); }, "settings from the menu");
  app->key("Escape");
  app->waitForStill([](const ks::Json& x) { return routes(x, 0); }, "settings closed");

  // Sharing starts as false, so the first round must store true and the second false. Each round
  // opens the menu again, as a click on an entry closes it.
  for (bool on : {true, false}) {
    menu("share");
    app->waitForDump([&](const ks::Json&) { return settingsOf(data_).get("share_results") == ks::Json(on); },
                     "sharing switched by the menu");
  }

  menu("id");
  app->waitForStill([](const ks::Json& x) { return routes(x, 0); }, "menu closed");
  // The id is recognised by its length of 32 characters alone, as its value depends on the
  // machine.
  app->waitForClipboard([](const std::string& t) { return t.size() == 32; }, "the machine id");

  menu("diagnose");
  app->waitForStill([](const ks::Json& x) { return textOf(x, "progress-label").rfind("Diagnostics complete", 0) == 0; },
                    "the diagnostics run");

  d = menu("quit");
  expectExit(*app);
}

// The licences, some 290 KB of text, open from About, scroll to their end and close with Escape back
// to About; their menu without a selection shows Copy greyed out.
TEST_F(ShellTest, TheLicensesOpenScrollToTheirEndAndCloseWithEscape) {
  auto app = start(kAccepted);
  app->click("overflow");
  app->waitForStill([](const ks::Json& x) { return AppUnderTest::has(x, "menu") && AppUnderTest::has(x, "about"); },
                    "the menu");
  app->click("about");
  app->waitForStill([](const ks::Json& x) { return AppUnderTest::has(x, "about-licenses"); }, "about");
  app->click("about-licenses");
  ks::Json d =
      app->waitForStill([](const ks::Json& x) { return AppUnderTest::has(x, "legal:LICENSES"); }, "the licences");
  EXPECT_TRUE(routes(d, 2)) << "over About";
  EXPECT_EQ(textOf(d, "legal-text:LICENSES").rfind("Kestrum 3.3.0\n", 0), 0u);
  // Button 3 is the right button, which opens the text's own menu. Nothing has been selected yet,
  // so Copy must be disabled.
  app->click("legal-scroll:LICENSES", 3);
  d = app->waitForStill([](const ks::Json& x) { return AppUnderTest::has(x, "menu-item-copy"); }, "the text's menu");
  EXPECT_EQ(labelOf(d, "menu-item-copy"), "disabled");
  const ks::Json* copy = withText(d, "Copy");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->get("color"), ks::Json("#7C808C")) << "greyed: the faint colour";
  app->key("Escape");
  // The text's menu counts as a route too; back at 2, Escape has closed the menu alone and left
  // the licences over About.
  app->waitForStill([](const ks::Json& x) { return routes(x, 2); }, "the menu closed");
  // End scrolls the text only when the text has the focus, so the click comes first and the dump
  // must name it as focused before the key is sent.
  app->click("legal-scroll:LICENSES");
  app->waitForDump([](const ks::Json& x) { return x.get("focused") == ks::Json("legal-text:LICENSES"); },
                   "the text focused");
  app->key("End");
  d = app->waitForStill([](const ks::Json& x) {
    const ks::Json* text = AppUnderTest::node(x, "legal-text:LICENSES");
    const ks::Json* box = AppUnderTest::node(x, "legal-scroll:LICENSES");
    auto bottom = [](const ks::Json* n) { return n->at("rect")[1].asDouble() + n->at("rect")[3].asDouble(); };
    // The text is much taller than its box and its rectangle moves up as it scrolls. At the end
    // both lower edges meet, here to within one pixel.
    return text && box && std::abs(bottom(text) - bottom(box)) < 1;
  }, "the end of the licences");
  app->screenshot("shell-licenses-end");
  app->key("Escape");
  app->waitForStill([](const ks::Json& x) { return routes(x, 1) && AppUnderTest::has(x, "about-close"); },
                    "back to About");
  app->key("Escape");
  app->waitForStill([](const ks::Json& x) { return routes(x, 0); }, "About closed");
  app->key("ctrl+q");
  expectExit(*app);
}

// At GDK_SCALE=2 a 1920 x 1080 screen is a 960 x 540 work area: the window keeps inside it and the home
// screen, the bundled pack's seven rows in its chart, scrolls to its end, where the score trend and
// "Quit Kestrum" are.
TEST_F(ShellTest, AtDoubleScaleTheWindowKeepsToTheWorkAreaAndTheHomeScrollsToItsEnd) {
  const std::string bundled = std::string(KS_BIN_DIR) + "/../share/kestrum/workloads";
  auto app = start(kAccepted, {{"GDK_SCALE", "2"}, {"KESTRUM_WORKLOADS", bundled}});
  // A missing node gives -1, below any real edge, so the wait further down can tell it from a node
  // in view by asking for more than 0.
  auto bottom = [](const ks::Json& d, const std::string& key) {
    const ks::Json* n = AppUnderTest::node(d, key);
    return n ? n->at("rect")[1].asDouble() + n->at("rect")[3].asDouble() : -1;
  };
  ks::Json d = app->waitForStill([](const ks::Json& x) { return textOf(x, "progress-label").rfind("Ready", 0) == 0; },
                                 "the planned home screen");
  double height = d.at("window").at("height").asDouble();
  // Sizes in the dump are in scaled units: 1080 pixels at scale 2 are 540, the most the window's
  // height may be.
  EXPECT_LE(height, 540);
  EXPECT_GT(bottom(d, "quit"), height) << "Quit Kestrum starts below the window";
  app->screenshot("shell-home-scale2");
  app->moveTo("home-scroll");
  app->wheelDown(10);
  d = app->waitForStill([&](const ks::Json& x) {
    // The entry counts as reached when its lower edge is inside the window. Before the scrolling
    // that edge lay below it, so the wheel must have moved the content.
    return bottom(x, "quit") > 0 && bottom(x, "quit") <= x.at("window").at("height").asDouble();
  }, "the end of the home screen");
  EXPECT_GE(AppUnderTest::node(d, "trend-strip")->at("rect")[1].asDouble(), 0) << "the score trend shows";
  app->screenshot("shell-home-scale2-end");
  app->click("quit");
  expectExit(*app);
}

TEST_F(ShellTest, TheLatestReportBringsViewReportsIntoTheMenuAndUnderTheButton) {
  // The report is in the folder before the program starts, so the link under the button is there
  // from the first dump. Without such a file the menu has no report entry, as the test of the
  // overflow entries checks.
  auto app = start(kAccepted, {}, {{"latest_report.html", "<html></html>"}});
  EXPECT_TRUE(AppUnderTest::has(app->dump(), "view-report"));
  app->click("overflow");
  app->waitForStill([](const ks::Json& x) { return AppUnderTest::has(x, "report"); }, "the menu with View Reports");
  app->screenshot("shell-menu");
  app->click("report");
  app->waitForStill([](const ks::Json& x) { return AppUnderTest::has(x, "reports-close"); }, "the reports panel");
  app->screenshot("shell-reports");
  app->key("Escape");
  app->waitForDump([](const ks::Json& x) { return routes(x, 0); }, "reports closed");
}

// The journal store deletes a journal at its first read, so the panel is reached with one handed in.
class ResumeTest : public ShellTest {
 protected:
  std::unique_ptr<AppUnderTest> startWithJournal() {
    // The journal lies in a folder of its own, outside the data folder that start makes
    // afterwards, and is handed over by its path.
    fs::path journal = freshDir("shell-journal") / "journal.json";
    // Three steps with attempts recorded for 0 and 2 make the panel's "2 of 3 measurements
    // landed"; step 1, named as in flight, is the one reported as crashed.
    std::ofstream(journal) << R"({"config": {"roles": ["cpu", "gpu", "npu"], "measure": {"min_seconds": 1.0,
      "min_iters": 10, "max_iters": 100000, "warmup_iters": 3, "probes": "none", "eval": false, "rotate_k": 1},
      "quick": true, "isolation": "process", "extras": false, "repeats": 5, "repeat_seconds": 2.0,
      "network_seconds": 1.0, "peak": true, "include_known_crashes": false},
      "steps": [{}, {}, {}], "attempts": {"0": [{}], "2": [{}]}, "in_flight": [1, 1]})";
    auto app = start(kAccepted, {{"KSUI_JOURNAL", journal.string()}});
    ks::Json d = app->waitForStill([](const ks::Json& x) { return AppUnderTest::has(x, "resume-run"); }, "the resume panel");
    EXPECT_TRUE(withText(d, "INTERRUPTED RUN"));
    EXPECT_TRUE(withText(d, "A measurement crashed the app; resume the run?"));
    EXPECT_TRUE(withText(d, "2 of 3 measurements landed. The one that was running is recorded as crashed (app terminated)."));
    return app;
  }
};

TEST_F(ResumeTest, ResumeRunStartsTheRunAndATapOutsideDoesNothing) {
  auto app = startWithJournal();
  app->screenshot("shell-resume");
  app->click("route-barrier-0");
  // A tap that does nothing gives no event to wait for, so the test allows 300 ms in which a
  // wrongly dismissed panel would go away.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(AppUnderTest::has(app->dump(), "resume-run")) << "not dismissible";
  app->click("resume-run");
  EXPECT_EQ(waitForPill(*app, true, "the resumed run"), "Stop Benchmark");
  ks::Json d = app->dump();
  EXPECT_TRUE(routes(d, 0));
  app->moveTo("home-scroll");
  app->key("ctrl+q");
  expectExit(*app);
}

TEST_F(ResumeTest, DiscardClosesThePanelAndStartsNothing) {
  auto app = startWithJournal();
  app->click("discard-run");
  ks::Json d = app->waitForStill([](const ks::Json& x) { return routes(x, 0); }, "the panel closed");
  EXPECT_EQ(textOf(d, "pill-label"), "Run Benchmark");
  // No child process means no worker was started, and with the idle label this shows that
  // discarding does not run the rest. Nor may a journal of a run in progress be left in the data
  // folder.
  EXPECT_EQ(childrenOf(app->process().pid()), "");
  EXPECT_FALSE(fs::exists(data_ / "run_in_progress.json"));
  app->moveTo("home-scroll");
  app->key("ctrl+q");
  expectExit(*app);
}

}  // namespace
}  // namespace kst
