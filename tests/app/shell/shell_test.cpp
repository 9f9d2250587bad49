// The shell off-screen over a temporary data folder: which keys reach which action, the menu's
// entries, the start-up step and the Resume panel with an injected journal.
#include "app/shell/app_shell.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/shell/app_panels.h"
#include "app/state/app_env.h"
#include "app/state/run_controller.h"
#include "app/state/stores.h"
#include "app/ui/tokens.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/cli/cli_process.h"

namespace {

using namespace ks::app;
using ks::Json;

// A journal controller that holds the given journal, as one would that kept it.
class HeldJournal : public JournalController {
 public:
  explicit HeldJournal(std::optional<Json> j, std::vector<std::string>* calls) : journal_(std::move(j)), calls_(calls) {}
  // The stored journal becomes the provider's state as it is, without any file being read.
  std::optional<Json> build(ksui::Ref&) override { return journal_; }
  std::optional<Json> journal_;
  std::vector<std::string>* calls_;
};

class ShellOffscreen : public ::testing::Test, protected kst::ShellRig {
 protected:
  void make(bool accepted, std::optional<Json> journal = std::nullopt) {
    const AppEnv env = freshData("shell-offscreen", accepted);
    std::vector<ksui::Override> o;
    // The factory copies the journal, as it may run after make has returned. Without a journal the
    // app's own provider stays in place.
    if (journal) o.push_back(journalProvider.overrideWith([journal] { return std::make_unique<HeldJournal>(journal, nullptr); }));
    provide(env, std::move(o));
    // Quitting only counts, so a test can go on after it.
    start(home(), [this] { ++quits; });
  }
  // The home's and the quit callback's lambdas use this class's members, so the shell is closed
  // before they are destroyed.
  void TearDown() override { close(); }
  HomeBuilder home() {
    return [this](ksui::BuildContext&, const HomeCallbacks&, HomeHooks& hooks) {
      // The home hands its press function to the shell through the hooks while it is being built.
      // The flag arrives as false for the keys that start a run and as true for Escape during one.
      hooks.press = [this](bool viaKey) { presses.push_back(viaKey); };
      hooks.motion = nullptr;
      auto h = ksui::box();
      h->key = "home";
      return h;
    };
  }
  void setPhase(RunPhase p) { container->notifier(runControllerProvider).finish(p); frame(); }

  // One entry for each press the shell passed on, holding its flag.
  std::vector<bool> presses;
  int quits = 0;
};

TEST_F(ShellOffscreen, TheConsentScreenTakesNoShortcutAndQuitsOnDecline) {
  // No settings file is written, so the terms count as not accepted.
  make(false);
  ASSERT_TRUE(engine->find("consent"));
  // The run keys and Escape first, then the Ctrl shortcuts: none may get past the consent screen.
  for (unsigned k : {GDK_KEY_Return, GDK_KEY_KP_Enter, GDK_KEY_space, GDK_KEY_Escape}) key(k);
  key(GDK_KEY_r, {.ctrl = true});
  key(GDK_KEY_q, {.ctrl = true});
  key(GDK_KEY_comma, {.ctrl = true});
  EXPECT_TRUE(presses.empty());
  EXPECT_EQ(quits, 0);
  EXPECT_EQ(engine->routeCount(), 0u);
  EXPECT_FALSE(engine->find("overflow")) << "no menu before the terms are accepted";
}

TEST_F(ShellOffscreen, RunKeysPressOnlyWhenIdleAndEscapeOnlyDuringARun) {
  make(true);
  ASSERT_TRUE(engine->find("home"));
  struct Case { unsigned key; ksui::Modifiers mods; RunPhase phase; std::vector<bool> presses; };
  // Complete and failed count as idle for the run keys. While running or stopping, those keys do
  // nothing and Escape alone gets through. An added modifier makes it another key: Shift+Enter,
  // Ctrl+Alt+R and Meta+Space start nothing.
  const Case cases[] = {
      {GDK_KEY_Return, {}, RunPhase::idle, {false}},         {GDK_KEY_KP_Enter, {}, RunPhase::complete, {false}},
      {GDK_KEY_space, {}, RunPhase::failed, {false}},        {GDK_KEY_r, {.ctrl = true}, RunPhase::idle, {false}},
      {GDK_KEY_Return, {}, RunPhase::running, {}},           {GDK_KEY_space, {}, RunPhase::stopping, {}},
      {GDK_KEY_Escape, {}, RunPhase::running, {true}},       {GDK_KEY_Escape, {}, RunPhase::stopping, {true}},
      {GDK_KEY_Escape, {}, RunPhase::idle, {}},              {GDK_KEY_Return, {.shift = true}, RunPhase::idle, {}},
      {GDK_KEY_r, {.ctrl = true, .alt = true}, RunPhase::idle, {}}, {GDK_KEY_space, {.meta = true}, RunPhase::idle, {}},
  };
  for (const Case& c : cases) {
    // The phase is set directly, so no run has to be started.
    container->notifier(runControllerProvider).setState(RunLifecycle{c.phase});
    frame();
    // Cleared after the frame and right before the key, so only this key's presses are counted.
    presses.clear();
    key(c.key, c.mods);
    EXPECT_EQ(presses, c.presses) << c.key << " in phase " << int(c.phase);
  }
}

TEST_F(ShellOffscreen, PanelKeysAndQuitKeysReachTheirPanelsAndAPanelHoldsTheKeys) {
  make(true);
  key(GDK_KEY_comma, {.ctrl = true});
  ASSERT_TRUE(engine->find("setting-share"));
  // The same key would start a run on the home screen; here the panel takes it.
  key(GDK_KEY_Return);
  EXPECT_EQ(engine->routeCount(), 0u) << "Enter closes the settings panel";
  EXPECT_TRUE(presses.empty()) << "and starts no run";
  key(GDK_KEY_l, {.ctrl = true});
  ASSERT_TRUE(engine->find("reports-close")) << "reports open even with no run recorded";
  key(GDK_KEY_q, {.ctrl = true});
  EXPECT_EQ(quits, 0) << "a panel holds the keys";
  // Closes the reports panel, after which the quit keys reach the shell again.
  key(GDK_KEY_Escape);
  key(GDK_KEY_q, {.ctrl = true});
  key(GDK_KEY_w, {.ctrl = true});
  EXPECT_EQ(quits, 2);
}

TEST_F(ShellOffscreen, SettingsSwitchesFollowTheTruthRulesAndStoreEachClick) {
  make(true);
  // Written after the shell has started, so both providers must be invalidated below before they
  // read it.
  std::ofstream(data / "settings.json")
      << R"({"terms_accepted": "2026-11-04", "quick": "true", "extras": true, "share_results": true})";
  container->invalidate(settingsProvider);
  container->invalidate(shareProvider);
  shell->settings();
  frame();
  frame();
  struct Row { const char* key; const char* label; };
  // The switch's semantics label says whether it is on.
  auto on = [&](const std::string& k) { return engine->find("setting-" + k)->label; };
  // Kept from before the click. The switches are compared with each other, so the test does not
  // depend on the label's wording.
  std::string quickBefore = on("quick");
  // The switch's outline follows its rounded track: its bounding box's corner is the card's background.
  ksui::Rect sw = engine->find("setting-quick")->rect;
  // Cairo may hold back drawing; the flush makes the pixels in memory current before they are read
  // directly.
  cairo_surface_flush(engine->surface());
  // The stride counts bytes, so it is added to the byte pointer; only then is the row read as
  // 32-bit pixels and indexed by x.
  auto* px = cairo_image_surface_get_data(engine->surface()) + int(sw.y + 1) * cairo_image_surface_get_stride(engine->surface());
  // The mask drops the top byte, the alpha, and leaves the colour.
  EXPECT_EQ(ksui::Color::rgb(reinterpret_cast<uint32_t*>(px)[int(sw.x)] & 0xFFFFFF), ksTokens().background);
  EXPECT_NE(on("extras"), quickBefore) << "a quick stored as text is off, extras true is on";
  EXPECT_EQ(on("open_report"), on("extras")) << "an absent open_report is on";
  EXPECT_EQ(on("share"), on("extras"));
  ksui::Rect r = engine->find("setting-quick")->rect;
  ksui::Offset c{r.x + r.width / 2, r.y + r.height / 2};
  engine->pointerMove(c);
  engine->pointerDown(c, 1);
  engine->pointerUp(c, 1);
  frame();
  // The click stores a real boolean in place of the text "true".
  EXPECT_EQ(container->read(settingsProvider).at("quick"), Json(true));
  EXPECT_EQ(on("quick"), on("extras"));
}

TEST_F(ShellOffscreen, AnInterruptedRunOpensTheResumePanelAfterTheFirstFrameAndEscapeDiscardsIt) {
  // Three steps, of which 0 and 2 have an attempt, give 2 of 3 landed. The in_flight entry marks
  // the step that was running, which changes the question to the crash wording.
  Json journal = Json::parse(R"({"steps": [{}, {}, {}], "attempts": {"0": [{}], "2": [{}]}, "in_flight": [1, 1]})");
  make(true, journal);
  // start has drawn the first frame already; the panel, opened after it, shows in this one.
  frame();
  ASSERT_TRUE(engine->find("resume-run"));
  ks::Json texts = Json::array();
  EXPECT_TRUE(ksui::findByKey(*const_cast<ksui::Node*>(engine->tree()), "discard-run"));
  JournalSummary s = JournalSummary::of(&journal);
  EXPECT_EQ(s.question(), "A measurement crashed the app; resume the run?");
  EXPECT_EQ(s.detail(), "2 of 3 measurements landed. The one that was running is recorded as crashed (app terminated).");
  // Without a journal the counts are 0 and the detail names no crash.
  EXPECT_EQ(JournalSummary::of(nullptr).detail(), "0 of 0 measurements landed. The run continues with the next one.");
  // A tap in the window's corner, outside the panel.
  engine->pointerDown({2, 2}, 1);
  engine->pointerUp({2, 2}, 1);
  frame();
  EXPECT_TRUE(engine->find("resume-run")) << "not dismissible";
  key(GDK_KEY_Escape);
  EXPECT_EQ(engine->routeCount(), 0u);
}

}  // namespace
