// The Download panel off-screen inside the real shell, over a download controller whose background
// work the test plays: the words of each phase, its keys, the walk through the phases while open, the
// shell's prompt listener (one copy at a time) and the settings panel's removal link.
#include "app/shell/download_panel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/shell/app_shell.h"
#include "app/state/app_env.h"
#include "app/state/download_controller.h"
#include "app/state/run_controller.h"
#include "app/state/run_session.h"
#include "app/state/ui_queue.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/cli/cli_process.h"

namespace {

using namespace ks::app;

using kst::missingOf;

// Plays the Download panel inside the real shell against a real DownloadController whose
// dependencies are lambdas over the fixture's members. SetUp starts a slim build; a test then
// changes the controller's state, or taps a control that does, and draws a frame before it reads
// texts and keys. Fetch messages come from the worker in work, so the tests that use it wait with
// pumpFrames until the state has caught up. The prompt counter links controller and shell: a rise
// seen after start opens the panel. The last test leaves the fixture aside and checks the wiring
// of the provider as the app has it.
class DownloadPanelTest : public ::testing::Test, protected kst::ShellRig {
 protected:
  void SetUp() override { make(true); }
  // before: what happens to the controller before the shell starts.
  void make(bool slim, const std::function<void(DownloadController&)>& before = {}) {
    // freshData closes whatever an earlier make left behind, so a test may call make again to
    // replace the shell that SetUp built.
    ks::BuildConfig::Environment vars;
    if (slim) vars["KESTRUM_SLIM"] = "1";
    const AppEnv env = freshData("download-panel", true, ks::BuildEnv::dev, vars);
    // The lambdas read the fixture's members when they are called, so a test can change run,
    // removeWorks or work after the shell has started.
    DownloadDeps d;
    d.dataDir = data.string();
    d.runPhase = [this] { return run; };
    d.previewAtLaunch = [this] { ++previews; };
    d.removeStore = [this] { ++removes; return removeWorks; };
    d.ensurePack = [] {};
    d.fetchMain = [this](const FetchJob& job, const std::function<void(FetchMessage)>& send) { work(job, send); };
    // The factory keeps its own copy of d, since the controller may be built after this function's
    // local is gone.
    provide(env, {downloadProvider.overrideWith([d] { return std::make_unique<DownloadController>(d); })});
    // The container exists here but the shell does not, so a counter raised by before is the value
    // the shell's listener starts from, not a rise.
    if (before) before(dc());
    start();
  }
  // The controller's lambdas point into this class. ShellRig's destructor would close only after
  // this class's members are destroyed, so the rig is closed here, while they still live.
  void TearDown() override { close(); }
  DownloadController& dc() { return container->notifier(downloadProvider); }
  bool pumpFrames(const std::function<bool()>& pred) {
    // A wait that runs out gives false but still draws the frame. After a successful wait that
    // frame puts the reached state on screen, so texts can be read at once.
    bool ok = pumpUntil(pred, 10);
    frame();
    return ok;
  }
  // The routes named "download" in the last frame.
  size_t downloadPanels() {
    // Counted over the layers because find gives back a single node and could not tell one panel
    // from two stacked ones.
    size_t n = 0;
    for (const auto& layer : engine->tree()->children)
      if (layer->label == "route:download") ++n;
    return n;
  }

  // What the controller is told about the run; no real run is needed to play a busy app.
  RunPhase run = RunPhase::idle;
  // Calls of previewAtLaunch and removeStore, which show whether the controller went on or refused
  // beforehand.
  int previews = 0, removes = 0;
  // The answer of removeStore; false plays files that are still in use.
  bool removeWorks = true;
  // The default worker reports success at once. A test that needs progress or a stop puts its own
  // in place before the download starts.
  FetchMain work = [](const FetchJob&, const std::function<void(FetchMessage)>& send) { send(FetchDone{}); };
};

TEST_F(DownloadPanelTest, EachPhaseShowsItsWordsAndControls) {
  // Opened directly rather than by a prompt, so that the phase none can be shown too.
  openDownloadPanel(*engine, nullptr);
  frame();
  // Every control is looked up in each case, so one left over from the phase before is caught as
  // well as a missing one.
  const std::vector<std::string> allKeys = {"download-close", "download-start", "download-later", "download-stop",
                                            "download-message", "download-progress"};
  struct Case {
    const char* name;
    DownloadState state;
    std::string words;
    std::vector<std::string> keys;
    // Empty means that the bar's label is not compared.
    std::string progress = "";
  };
  const std::string offer = "Kestrum needs to download its ";
  const std::string tail = " on disk). Benchmarks can't run until they are here.";
  // Sizes to fetch round up: 5,000,001 bytes read 6 MB. Arrived bytes round down: 2,500,000 of
  // 5,000,000 read 2 MB beside a bar at 0.500, and 1,299,999,999 read 1.2 GB, not 1.3. Once all
  // has arrived both sides read alike: 1,500,001 of 1,500,001 is 2 MB of 2 MB, where rounding down
  // would leave 1 MB. A total of 0 gives no fraction, so the bar is indeterminate.
  const std::vector<Case> cases = {
      {"none", {}, "Everything is here.", {"download-close"}},
      {"needed: megabytes round up, gigabytes one decimal",
       {.phase = DownloadPhase::needed, .missing = missingOf(5'000'001, 1'234'567'890)},
       offer + "test files: 6 MB (1.2 GB" + tail, {"download-start", "download-later"}},
      {"needed without a set",
       {.phase = DownloadPhase::needed}, offer + "test files: 0 MB (0 MB" + tail, {"download-start", "download-later"}},
      {"failed: the message above the offer, the CUDA words",
       {.phase = DownloadPhase::failed, .missing = missingOf(2'000'000, 3'000'000, true), .message = "Download stopped."},
       offer + "test files and the CUDA libraries for your NVIDIA GPU: 2 MB (3 MB" + tail,
       {"download-message", "download-start", "download-later"}},
      {"downloading: what arrived rounds down, never ahead of the bar",
       {.phase = DownloadPhase::downloading, .done = 2'500'000, .total = 5'000'000},
       "2 MB of 5 MB", {"download-stop", "download-progress"}, "progress:0.500"},
      {"downloading: the first bytes of a small total",
       {.phase = DownloadPhase::downloading, .done = 4'000, .total = 1'000'000},
       "0 MB of 1 MB", {"download-stop", "download-progress"}, "progress:0.004"},
      {"downloading: gigabytes, one decimal rounded down",
       {.phase = DownloadPhase::downloading, .done = 1'299'999'999, .total = 2'000'000'000},
       "1.2 GB of 2.0 GB", {"download-stop", "download-progress"}, "progress:0.650"},
      {"downloading: all of it", {.phase = DownloadPhase::downloading, .done = 1'500'001, .total = 1'500'001},
       "2 MB of 2 MB", {"download-stop", "download-progress"}, "progress:1.000"},
      {"downloading with no total", {.phase = DownloadPhase::downloading},
       "0 MB of 0 MB", {"download-stop", "download-progress"}, "progress:indeterminate"},
      {"restart", {.phase = DownloadPhase::restart},
       "The CUDA libraries are ready. Close Kestrum and open it again to use them.", {"download-close"}},
  };
  for (const Case& c : cases) {
    // setState replaces the whole state, so nothing of the previous case, such as its message,
    // carries over; the panel itself stays open throughout.
    dc().setState(c.state);
    frame();
    EXPECT_EQ(text("download-text"), c.words) << c.name;
    for (const std::string& k : allKeys) {
      const bool want = std::find(c.keys.begin(), c.keys.end(), k) != c.keys.end();
      EXPECT_EQ(engine->find(k) != nullptr, want) << c.name << ": " << k;
    }
    if (c.state.message) {
      EXPECT_EQ(text("download-message"), *c.state.message) << c.name;
    }
    if (!c.progress.empty()) {
      EXPECT_EQ(engine->find("download-progress")->label, c.progress) << c.name;
    }
  }
  EXPECT_EQ(downloadPanels(), 1u) << "one panel followed every phase";
}

TEST_F(DownloadPanelTest, EnterDoesNothingAndNotNowOrEscapeCloseWithoutChangingTheState) {
  // planned with missing files raises the prompt counter, and the shell opens the panel in the
  // next frame.
  dc().planned(missingOf(3'000'000, 6'000'000), false);
  frame();
  ASSERT_EQ(downloadPanels(), 1u) << "the prompt opened it";
  // A copy, so that closing the panel can be compared with the state before it.
  const DownloadState before = dc().state();
  engine->keyPress(GDK_KEY_Return, {});
  engine->keyPress(GDK_KEY_KP_Enter, {});
  frame();
  EXPECT_EQ(downloadPanels(), 1u);
  EXPECT_EQ(dc().state().phase, DownloadPhase::needed) << "Enter started nothing";
  // The point lies in the window's corner, outside the panel.
  engine->pointerDown({2, 2}, 1);
  engine->pointerUp({2, 2}, 1);
  frame();
  EXPECT_EQ(downloadPanels(), 1u) << "not dismissible by a tap outside";
  tap("download-later");
  frame();
  EXPECT_EQ(downloadPanels(), 0u);
  EXPECT_EQ(dc().state().phase, before.phase);
  // Closing must leave the counter alone too, or the next rise could not be told from it.
  EXPECT_EQ(dc().state().prompt, before.prompt);
  EXPECT_TRUE(dc().state().missing);

  // blocksRun does more than answer: while files are missing it also raises the prompt counter,
  // which is what reopens the panel in the next frame.
  EXPECT_TRUE(dc().blocksRun()) << "a run stays blocked";
  frame();
  ASSERT_EQ(downloadPanels(), 1u) << "the next run press brings the panel back";
  engine->keyPress(GDK_KEY_Escape, {});
  frame();
  EXPECT_EQ(downloadPanels(), 0u);
  EXPECT_EQ(dc().state().phase, DownloadPhase::needed);
}

TEST_F(DownloadPanelTest, APromptOpensOnePanelAtATimeAndOnlyForLaterNonZeroValues) {
  // The phase alone does not open the panel; the listener goes by the counter, which stays at 0
  // here.
  dc().setState({.phase = DownloadPhase::needed, .missing = missingOf(1, 1), .prompt = 0});
  frame();
  EXPECT_EQ(downloadPanels(), 0u) << "a change that leaves the counter as it was";
  // The three rises fall between two frames.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(dc().blocksRun());
  frame();
  EXPECT_EQ(downloadPanels(), 1u) << "three rises while open: still one panel";
  EXPECT_EQ(engine->routeCount(), 1u);
  // Asked to close but not gone yet (its fade): a rise now must bring it back, not be swallowed.
  tap("download-later", false);
  // The tap above drew no frame, so this rise meets a panel that is still on its way out.
  EXPECT_TRUE(dc().blocksRun());
  frame();
  frame();
  EXPECT_EQ(downloadPanels(), 1u);
  engine->keyPress(GDK_KEY_Escape, {});
  frame();
  // An empty state takes the counter from a raised value down to 0: a change, but not a rise.
  dc().setState({});
  frame();
  EXPECT_EQ(downloadPanels(), 0u) << "a counter back at 0 opens nothing";
}

TEST_F(DownloadPanelTest, ACounterAlreadyRaisedAtStartOpensNothingUntilItRisesAgain) {
  // The counter goes to 1 before the shell exists, in a rig that replaces the one from SetUp.
  make(true, [](DownloadController& c) { c.planned(missingOf(1, 1), false); });
  ASSERT_EQ(dc().state().prompt, 1);
  frame();
  EXPECT_EQ(downloadPanels(), 0u);
  EXPECT_TRUE(dc().blocksRun());
  frame();
  EXPECT_EQ(downloadPanels(), 1u);
}

TEST_F(DownloadPanelTest, OneOpenPanelWalksFromTheOfferThroughProgressAndStopToDone) {
  // Both are atomic because the worker reads or writes them off the test's thread.
  std::atomic<int> starts{0};
  std::atomic<bool> finish{false};
  work = [&](const FetchJob&, const std::function<void(FetchMessage)>& send) {
    // The first download ends only by Stop or the deadline; a later one also ends when finish is
    // set. That makes the stop certain to arrive while the first is still going.
    const bool first = ++starts == 1;
    std::atomic<bool> cancelled{false};
    auto port = std::make_shared<CancelPort>([&] { cancelled = true; });
    // The port goes out before the progress, so by the time the test sees 2,000,000 bytes, Stop
    // has something to cancel.
    send(FetchStarted{port});
    send(FetchProgress{2'000'000, 4'000'000});
    // The deadline keeps the worker from waiting forever when no cancel arrives; it then reports
    // done, and the test fails on its phase instead of hanging.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cancelled && !(finish && !first) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The port's callback writes to cancelled, a local of this call, so the port is closed before
    // the call returns.
    port->close();
    if (cancelled) return send(FetchFailed{"Download stopped."});
    send(FetchDone{});
  };
  dc().planned(missingOf(4'000'000, 8'000'000), false);
  frame();
  tap("download-start");
  // Waits for the byte count and not for the phase, which may change before the first progress has
  // arrived.
  ASSERT_TRUE(pumpFrames([&] { return dc().state().done == 2'000'000; }));
  EXPECT_EQ(text("download-text"), "2 MB of 4 MB");
  EXPECT_EQ(engine->find("download-progress")->label, "progress:0.500");
  tap("download-stop");
  ASSERT_TRUE(pumpFrames([&] { return dc().state().phase == DownloadPhase::failed; }));
  EXPECT_EQ(text("download-message"), "Download stopped.");
  ASSERT_TRUE(engine->find("download-start")) << "the offer again, to resume";
  // Set before the second start, so that download may end on its first look at the flag.
  finish = true;
  tap("download-start");
  ASSERT_TRUE(pumpFrames([&] { return dc().state().phase == DownloadPhase::none; }));
  EXPECT_EQ(text("download-text"), "Everything is here.");
  // The stopped download planned nothing; only the finished one did.
  EXPECT_EQ(previews, 1) << "done plans anew";
  EXPECT_EQ(downloadPanels(), 1u);
  tap("download-close");
  EXPECT_EQ(downloadPanels(), 0u);
}

TEST_F(DownloadPanelTest, RemoveDownloadedFilesShowsOnlyARefusalOrFailure) {
  struct Case {
    const char* name;
    RunPhase run;
    DownloadPhase phase;
    bool removeWorks;
    // No value means that no snack bar may show.
    std::optional<std::string> snack;
    int removes;
  };
  // A count of 0 removals shows that the refusal comes before the store is touched; 1 with a snack
  // bar shows that the store was asked and failed. The last case starts from failed so that the
  // return to none after a removal can be seen.
  const std::vector<Case> cases = {
      {"during a run", RunPhase::running, DownloadPhase::none, true, kNotWhileBusyText, 0},
      {"while stopping", RunPhase::stopping, DownloadPhase::none, true, kNotWhileBusyText, 0},
      {"during a download", RunPhase::idle, DownloadPhase::downloading, true, kNotWhileBusyText, 0},
      {"files in use", RunPhase::idle, DownloadPhase::none, false, kFilesInUseText, 1},
      {"removed", RunPhase::idle, DownloadPhase::failed, true, std::nullopt, 1},
  };
  // The settings panel stays open for all the cases.
  shell->settings();
  frame();
  ASSERT_TRUE(engine->find("setting-auto_update")) << "a slim build";
  for (const Case& c : cases) {
    run = c.run;
    removeWorks = c.removeWorks;
    removes = 0;
    dc().setState({.phase = c.phase, .missing = missingOf(1, 1)});
    frame();
    // Let an earlier snack bar go.
    for (int i = 0; i < 400 && engine->snackBarVisible(); ++i) engine->drawFrame(t += 100000);
    tap("setting-remove-downloads");
    frame();
    EXPECT_EQ(removes, c.removes) << c.name;
    if (c.snack) {
      EXPECT_EQ(text("snack-bar-text"), *c.snack) << c.name;
    } else {
      EXPECT_FALSE(engine->snackBarVisible()) << c.name;
      EXPECT_EQ(dc().state().phase, DownloadPhase::none) << c.name;
    }
  }
}

TEST_F(DownloadPanelTest, ANonSlimBuildHasNoRemovalLink) {
  make(false);
  shell->settings();
  frame();
  // This row proves that the settings panel is open, so the missing link below means something.
  ASSERT_TRUE(engine->find("setting-share"));
  EXPECT_FALSE(engine->find("setting-remove-downloads"));
}

TEST(DownloadWiring, TheShellHooksTheRealControllerIntoTheRunSessionBeforeTheLaunchPreview) {
  const std::filesystem::path data = kst::freshDir("download-wiring");
  // Without accepted terms the consent screen would stand in the shell's way.
  std::ofstream(data / "settings.json") << R"({"terms_accepted": "2026-11-04"})";
  const AppEnv env = kst::appEnvAt(data);
  // Only the environment is overridden, so downloadProvider builds the controller with its real
  // dependencies.
  ksui::Container container({appEnvProvider.overrideWithValue(env)});
  {
    // The inner block ends the shell and then the engine while the container they use is still
    // there, and before the folder is removed.
    ksui::Engine engine(&container);
    AppShell shell(engine, [] {}, [](ksui::BuildContext&, const HomeCallbacks&, HomeHooks&) { return ksui::box(); });
    engine.runApp([&](ksui::BuildContext& ctx) { return shell.build(ctx); });
    // Starting the app creates no controller; the first frame below does the hooking.
    EXPECT_FALSE(container.exists(downloadProvider));
    engine.drawFrame(16000);
    const auto& session = container.read(runSessionProvider);
    // Asserted, because the lines below call both hooks.
    ASSERT_TRUE(session->planned && session->downloadBlocksRun);
    // Goes in through the session's hook and is read back from the controller, which shows that
    // the two are joined.
    session->planned(missingOf(1, 1), false);
    EXPECT_EQ(container.read(downloadProvider).phase, DownloadPhase::needed);
    EXPECT_TRUE(session->downloadBlocksRun());
  }
  std::filesystem::remove_all(data);
}

}  // namespace
