// The Update panel off-screen under the shell: the prompt listener, the start-up check after the
// first frame, what each phase says and offers, which controls dismiss, and the settings link.
#include "app/shell/update_panel.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/shell/app_shell.h"
#include "app/state/app_env.h"
#include "app/state/stores.h"
#include "app/state/ui_queue.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/cli/cli_process.h"

namespace {

namespace fs = std::filesystem;
using namespace ks::app;
using ks::Json;
using ks::UpdateItem;

// Runs the Update panel over a real UpdateController whose feed, package download and check are
// played by lambdas. A test either lets the start-up check find an offer and walks on by taps, or
// uses a dev build, which refuses to update, and sets each state itself. In both cases the panel
// opens when the prompt counter rises after the shell has started, and an open panel follows the
// state instead of being stacked. State changes need a drawn frame before they can be read. The
// item made here is the offer used throughout; its default length is just over 5 MB, so that
// rounding up shows.
UpdateItem newer(int64_t length = 5000001) {
  return {.version = "3.4.0", .url = "http://127.0.0.1:1/Kestrum.AppImage", .length = length, .edSignature = "sig"};
}

// Looks through the node and everything below it for a text that matches as a whole. It serves the
// title, which is looked up by its words rather than by a key.
bool hasText(const ksui::Node& n, const std::string& text) {
  if (n.text == text) return true;
  for (const auto& c : n.children)
    if (hasText(*c, text)) return true;
  return false;
}

// Puts an interrupted run in front of the shell at start, with no journal file on disk.
class HeldJournal : public JournalController {
 public:
  explicit HeldJournal(Json j) : journal_(std::move(j)) {}
  std::optional<Json> build(ksui::Ref&) override { return journal_; }
  Json journal_;
};

class UpdatePanelTest : public ::testing::Test, protected kst::ShellRig {
 protected:
  struct Options {
    // The default prod build checks for updates at start; a dev build refuses, which lets a test
    // set the states without a check of its own going on.
    ks::BuildEnv env = ks::BuildEnv::prod;
    ks::BuildConfig::Environment knobs = {};
    // No value plays a feed without an update.
    std::optional<UpdateItem> feed = std::nullopt;
    std::optional<Json> journal = std::nullopt;
    // Any value but 0 is set before the shell exists, so its listener starts from it.
    int promptAtStart = 0;
    // False leaves the first frame to the test, which can then look at what happens before it.
    bool firstFrame = true;
  };
  void make(Options o) {
    const AppEnv env = freshData("update-panel", true, o.env, o.knobs);
    // Set before start, because the first frame may already set off the check that reads it.
    feed = o.feed;
    UpdateDeps d;
    d.dataDir = env.dataDir;
    d.config = env.config;
    d.termsAccepted = [] { return true; };
    d.autoUpdate = [] { return true; };
    d.busy = [] { return false; };
    // Counts each read, so a test can tell a check that never ran from one that found nothing.
    d.fetchFeed = [this](const std::atomic<bool>&) { ++feedReads; return feed; };
    d.fetchPackage = [](const PackageJob& job, const auto&, const auto& progress) {
      fs::create_directories(fs::path(job.destination).parent_path());
      std::ofstream(job.destination) << std::string(size_t(job.length), 'n');
      progress(job.length);
      return PackageFetchResult{};
    };
    // Compares the size only, so no real signature is needed. With the error code a missing file
    // does not throw: its size comes out as -1 and matches none of the lengths used here.
    d.verify = [](const fs::path& p, const UpdateItem& item) {
      std::error_code ec;
      return int64_t(fs::file_size(p, ec)) == item.length;
    };
    // Read at each call, so a test can name the program file after the shell has started.
    d.appImage = [this]() -> std::optional<std::string> { return appImage; };
    std::vector<ksui::Override> overrides{updateProvider.overrideWith([d] { return std::make_unique<UpdateController>(d); })};
    // The override is added only when asked for; otherwise the app's own journal provider looks
    // into the fresh folder.
    if (o.journal)
      overrides.push_back(journalProvider.overrideWith([j = *o.journal] { return std::make_unique<HeldJournal>(j); }));
    provide(env, std::move(overrides));
    if (o.promptAtStart) update().setState(UpdateState{.prompt = o.promptAtStart});
    start(kst::keyedHome(), [] {}, o.firstFrame);
  }
  // Closes the rig while feed, appImage and feedReads, which the controller's lambdas use, still
  // exist.
  ~UpdatePanelTest() override { close(); }
  UpdateController& update() { return container->notifier(updateProvider); }
  void set(UpdateState s) {
    // Replaces the whole state, the prompt counter included. A state without a prompt sets it back
    // to 0, which neither opens a panel nor closes an open one.
    update().setState(std::move(s));
    frame();
  }
  std::string says() {
    ksui::Node* n = engine->find("update-text");
    // A text of its own for the missing node, so a failed comparison tells a closed panel from an
    // empty one.
    return n ? n->text : "(no text)";
  }
  bool waitFor(UpdatePhase p) {
    // The frame after the wait is drawn even when time ran out, so what the test reads next
    // matches the state reached.
    bool reached = pumpUntil([&] { return update().state().phase == p; }, 10);
    frame();
    return reached;
  }

  std::optional<UpdateItem> feed;
  // The program file to be replaced; none until a test sets it.
  std::optional<std::string> appImage;
  int feedReads = 0;
};

TEST_F(UpdatePanelTest, TheStartUpCheckAfterTheFirstFrameOpensTheOffer) {
  make({.feed = newer(), .firstFrame = false});
  // The condition never holds, so this just gives queued work time to run; a check started too
  // early would show in feedReads.
  pumpUntil([] { return false; }, 0.1);
  EXPECT_EQ(feedReads, 0) << "nothing before the first frame is done";
  frame();
  ASSERT_TRUE(waitFor(UpdatePhase::offer));
  EXPECT_EQ(feedReads, 1);
  EXPECT_EQ(engine->routeCount(), 1u);
  // formatBytes rounds megabytes up: 5,000,001 bytes are 6 MB.
  EXPECT_EQ(says(), "Kestrum 3.4.0 is available: 6 MB.");
  EXPECT_TRUE(hasText(*engine->tree(), "U P D A T E"));
  EXPECT_TRUE(engine->find("update-download"));
  EXPECT_TRUE(engine->find("update-later"));
}

TEST_F(UpdatePanelTest, AnInterruptedRunAtStartChecksForNoUpdate) {
  // The journal has no attempts and nothing in flight, yet counts as an interrupted run. The feed
  // does hold an update, so the panel's absence is due to the journal.
  make({.feed = newer(), .journal = Json::parse(R"({"steps": [{}], "attempts": {}, "in_flight": null})")});
  frame();
  pumpUntil([] { return false; }, 0.2);
  EXPECT_EQ(feedReads, 0);
  EXPECT_TRUE(engine->find("resume-run"));
  EXPECT_FALSE(engine->find("update-close"));
}

TEST_F(UpdatePanelTest, OnlyRisesAfterStartOpenThePanelAndAnOpenPanelIsNotStacked) {
  // The counter stands at 3 before the shell starts.
  make({.env = ks::BuildEnv::dev, .promptAtStart = 3});
  frame();
  EXPECT_EQ(engine->routeCount(), 0u) << "the counter's value at start opens nothing";
  // Raises the counter to above its starting value, which opens the panel.
  update().explainBlock();
  frame();
  ASSERT_EQ(engine->routeCount(), 1u);
  // Two more rises reach the listener while the panel is open.
  update().explainBlock();
  update().checkManually();  // a refused manual check raises the counter too
  frame();
  EXPECT_EQ(engine->routeCount(), 1u) << "the open panel follows the state instead";
  EXPECT_EQ(says(), "Updates aren\u2019t available: this build does not update itself.");
  engine->pointerDown({2, 2}, 1);
  engine->pointerUp({2, 2}, 1);
  frame();
  EXPECT_EQ(engine->routeCount(), 1u) << "a tap outside does not close it";
  tap("update-close");
  EXPECT_EQ(engine->routeCount(), 0u);
  // Close does more than hide the panel: it takes the failed phase back to idle.
  EXPECT_EQ(update().state().phase, UpdatePhase::idle) << "Close dismissed the failure";
  update().explainBlock();
  frame();
  EXPECT_EQ(engine->routeCount(), 1u) << "a rise after closing opens it again";
}

TEST_F(UpdatePanelTest, EachPhaseSaysItsTextAndOffersItsControls) {
  make({.env = ks::BuildEnv::dev});
  // Opens the panel once; the states below are then shown on that same panel.
  update().explainBlock();
  frame();
  ASSERT_EQ(engine->routeCount(), 1u);
  struct Case {
    UpdateState state;
    std::string text;
    std::vector<std::string> keys;
    std::string progress;  // the bar's label, "" without a bar
  };
  // The bar's share is done over the item's length: 1,000,000 of 4,000,000 gives 0.250, and a
  // length of 0 gives no share, so the bar is indeterminate. In the current phase a message
  // replaces the version line. The checking phase reads like current.
  const Case cases[] = {
      {{.phase = UpdatePhase::offer, .item = newer(1234567890)}, "Kestrum 3.4.0 is available: 1.2 GB.",
       {"update-download", "update-later"}, ""},
      {{.phase = UpdatePhase::downloading, .item = newer(4000000), .done = 1000000}, "1 MB of 4 MB", {"update-stop"},
       "progress:0.250"},
      {{.phase = UpdatePhase::downloading, .item = newer(0), .done = 0}, "0 MB of 0 MB", {"update-stop"},
       "progress:indeterminate"},
      {{.phase = UpdatePhase::ready, .item = newer()}, "Kestrum 3.4.0 is ready to install.",
       {"update-install", "update-later"}, ""},
      {{.phase = UpdatePhase::session},
       "An update is open in its own window. Finish or close it first, then run the benchmark.", {"update-close"}, ""},
      {{.phase = UpdatePhase::current}, "Kestrum 3.3.0 is current.", {"update-close"}, ""},
      {{.phase = UpdatePhase::current, .message = "Installed. It runs the next time you open Kestrum."},
       "Installed. It runs the next time you open Kestrum.", {"update-close"}, ""},
      {{.phase = UpdatePhase::failed, .message = "The download failed its signature check."},
       "The download failed its signature check.", {"update-close"}, ""},
      {{.phase = UpdatePhase::checking}, "Kestrum 3.3.0 is current.", {"update-close"}, ""},
  };
  const std::vector<std::string> all = {"update-download", "update-later", "update-stop", "update-install",
                                        "update-close"};
  for (const Case& c : cases) {
    set(c.state);
    EXPECT_EQ(says(), c.text);
    for (const std::string& k : all) {
      bool wanted = std::find(c.keys.begin(), c.keys.end(), k) != c.keys.end();
      EXPECT_EQ(engine->find(k) != nullptr, wanted) << c.text << ": " << k;
    }
    ksui::Node* bar = engine->find("update-progress");
    // With no bar the label is taken as empty, so the cases without progress also check that none
    // is shown.
    EXPECT_EQ(bar ? bar->label : "", c.progress) << c.text;
  }
}

TEST_F(UpdatePanelTest, LaterAndEscapeDismissSessionCloseKeepsTheStateAndEnterDoesNothing) {
  make({.env = ks::BuildEnv::dev});
  struct Case {
    UpdateState state;
    std::string how;  // a key to tap, or "Escape"
    UpdatePhase after;
  };
  // Later and Escape take an offer or a finished download back to idle. A session is kept however
  // the panel is closed, as the other window is still open.
  const Case cases[] = {
      {{.phase = UpdatePhase::offer, .item = newer()}, "update-later", UpdatePhase::idle},
      {{.phase = UpdatePhase::ready, .item = newer()}, "update-later", UpdatePhase::idle},
      {{.phase = UpdatePhase::offer, .item = newer()}, "Escape", UpdatePhase::idle},
      {{.phase = UpdatePhase::session}, "update-close", UpdatePhase::session},
      {{.phase = UpdatePhase::session}, "Escape", UpdatePhase::session},
  };
  for (const Case& c : cases) {
    UpdateState s = c.state;
    // Each pass starts with the panel closed, and only a counter above the last one opens it
    // again.
    s.prompt = update().state().prompt + 1;
    set(s);
    ASSERT_EQ(engine->routeCount(), 1u) << c.how;
    // Enter must neither close the panel nor start the download or the install on offer.
    key(GDK_KEY_Return);
    EXPECT_EQ(engine->routeCount(), 1u) << "Enter does nothing";
    EXPECT_EQ(update().state().phase, c.state.phase);
    if (c.how == "Escape") key(GDK_KEY_Escape); else tap(c.how);
    EXPECT_EQ(engine->routeCount(), 0u) << c.how;
    EXPECT_EQ(update().state().phase, c.after) << c.how;
  }
}

TEST_F(UpdatePanelTest, DownloadAndInstallThroughThePanelReplaceTheProgramFile) {
  // A small package of 64 bytes, whose content can be compared in full at the end.
  make({.feed = newer(64)});
  ASSERT_TRUE(waitFor(UpdatePhase::offer));
  const fs::path program = data / "app" / "Kestrum.AppImage";
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "old";
  // Named only now, after the offer; the controller asks for the path when it needs it.
  appImage = program.string();
  tap("update-download");
  ASSERT_TRUE(waitFor(UpdatePhase::ready));
  EXPECT_EQ(says(), "Kestrum 3.4.0 is ready to install.");
  tap("update-install");
  ASSERT_TRUE(waitFor(UpdatePhase::current));
  EXPECT_EQ(says(), "Installed. It runs the next time you open Kestrum.");
  EXPECT_EQ(kst::readFile(program), std::string(64, 'n'));
  EXPECT_EQ(engine->routeCount(), 1u) << "one panel walked through the phases";
}

TEST_F(UpdatePanelTest, TheSettingsLinkChecksByHandInASlimDevBuild) {
  // The slim build brings the link into the settings; the dev build makes the check end in a
  // refusal, so the panel opens without a feed read.
  make({.env = ks::BuildEnv::dev, .knobs = {{"KESTRUM_SLIM", "1"}}});
  shell->settings();
  frame();
  ASSERT_TRUE(engine->find("setting-auto_update"));
  tap("setting-check-updates");
  ASSERT_EQ(engine->routeCount(), 2u) << "the Update panel over the Settings panel";
  EXPECT_EQ(says(), "Updates aren\u2019t available: this build does not update itself.");
  EXPECT_EQ(feedReads, 0);
  // Only the upper panel closes, and the settings below are still there.
  tap("update-close");
  EXPECT_EQ(engine->routeCount(), 1u);
  EXPECT_TRUE(engine->find("setting-check-updates"));
}

}  // namespace
