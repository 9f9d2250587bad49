// The download controller: its phase table, the tagged messages of the background download, stop
// and removing the downloads.
#include "app/state/download_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/state/ui_queue.h"
#include "core/components/component_store.h"
#include "core/http/fetch_failure.h"
#include "core/results/temp_dir.h"
#include "tests/app/state/app_fixture.h"

namespace kst {
namespace {

using ks::MissingSet;
using ks::app::DownloadController;
using ks::app::DownloadDeps;
using ks::app::DownloadPhase;
using ks::app::FetchMessage;
using ks::app::RunPhase;

// Drives the controller from the test's thread while a scripted download body runs in the
// background and answers only by messages. The fixture replaces the controller's outside calls
// with counters and flags. A test usually gives a missing set through planned, calls start, then
// pumps the UI queue until the state shows what the script sent. Messages take effect only while
// the queue is pumped, so a check straight after start still sees the downloading phase. A script
// that waits on a flag has to see it set before its test can end well.
MissingSet someMissing(int64_t bytes = 3'000'000) { return missingOf(bytes, bytes * 2); }

struct Fixture {
  RunPhase run = RunPhase::idle;
  int previews = 0;
  int removes = 0;
  int ensures = 0;
  // What the replaced removeStore answers; false plays files that are in use.
  bool removeWorks = true;
  // Looked up when a download begins, so a test may set it before or after make, but must do so
  // before start gets through: calling an empty std::function throws.
  ks::app::FetchMain work;
  // Declared last and so destroyed first: the controller goes while the counters and flags its
  // callbacks reach through this still exist.
  std::unique_ptr<ksui::Container> container;

  // Builds the controller through its provider, as a container override. The reference is good
  // only as long as the container; a second make would replace it.
  DownloadController& make() {
    DownloadDeps d;
    d.dataDir = "/nonexistent";
    d.componentsUrl = "http://127.0.0.1:1/components";
    // Reads the member at each call, so a test can change the run phase after the controller
    // exists.
    d.runPhase = [this] { return run; };
    d.previewAtLaunch = [this] { ++previews; };
    d.removeStore = [this] { ++removes; return removeWorks; };
    d.ensurePack = [this] { ++ensures; };
    d.fetchMain = [this](const ks::app::FetchJob& job, const std::function<void(FetchMessage)>& send) { work(job, send); };
    // The factory copies d, which is a local of this function.
    container = std::make_unique<ksui::Container>(std::vector<ksui::Override>{
        ks::app::downloadProvider.overrideWith([d] { return std::make_unique<DownloadController>(d); })});
    return container->notifier(ks::app::downloadProvider);
  }
};

// Pumps the queue on the calling thread and returns as soon as the phase is reached, or false at
// the deadline.
bool waitPhase(DownloadController& dc, DownloadPhase p) {
  return ks::app::pumpUntil([&] { return dc.state().phase == p; }, 60);  // a deadline for failing only
}

TEST(DownloadController, PlannedFollowsThePhaseTable) {
  struct Case {
    const char* name;
    DownloadPhase from;
    std::optional<MissingSet> missing;
    bool restart;
    DownloadPhase to;
    // The rise over the seeded prompt count; a negative value means the count goes back to 0.
    int promptUp;
  };
  const std::vector<Case> cases = {
      {"none, files missing", DownloadPhase::none, someMissing(), false, DownloadPhase::needed, 1},
      {"needed again: no new prompt", DownloadPhase::needed, someMissing(), false, DownloadPhase::needed, 0},
      {"failed, files missing", DownloadPhase::failed, someMissing(), false, DownloadPhase::needed, 0},
      {"nothing missing", DownloadPhase::needed, MissingSet{}, false, DownloadPhase::none, -1},
      {"no set", DownloadPhase::failed, std::nullopt, false, DownloadPhase::none, -1},
      {"libraries arrived", DownloadPhase::none, std::nullopt, true, DownloadPhase::restart, 1},
  };
  for (const Case& c : cases) {
    Fixture f;
    DownloadController& dc = f.make();
    // The old message and the count of 4 are seeded so that clearing, keeping and resetting can be
    // told apart.
    dc.setState(dc.state().copyWith({.phase = c.from, .message = "old", .prompt = 4}));
    dc.planned(c.missing, c.restart);
    EXPECT_EQ(dc.state().phase, c.to) << c.name;
    // From 4, a rise of 1 gives 5, 0 leaves 4, and -1 expects 0. Missing files raise the prompt
    // only when the phase was none, so a later preview does not prompt again.
    EXPECT_EQ(dc.state().prompt, c.promptUp < 0 ? 0 : 4 + c.promptUp) << c.name;
    EXPECT_FALSE(dc.state().message) << c.name;
  }
}

TEST(DownloadController, BlocksRunUnlessNoneAndRaisesThePromptKeepingTheMessage) {
  Fixture f;
  DownloadController& dc = f.make();
  // In phase none the question changes nothing, which the unchanged prompt below shows.
  EXPECT_FALSE(dc.blocksRun());
  EXPECT_EQ(dc.state().prompt, 0);
  dc.planned(someMissing(), false);
  // planned has cleared the message, so one is put in by hand together with a known prompt count.
  dc.setState(dc.state().copyWith({.message = "Download stopped.", .prompt = 1}));
  // Asking has an effect here: a blocked run raises the prompt from 1 to 2, so the call belongs
  // where a run is really attempted.
  EXPECT_TRUE(dc.blocksRun());
  EXPECT_EQ(dc.state().prompt, 2);
  EXPECT_EQ(dc.state().message, "Download stopped.");
  EXPECT_EQ(dc.state().phase, DownloadPhase::needed);
}

TEST(DownloadController, CopyWithAlwaysReplacesTheMessage) {
  ks::app::DownloadState s;
  s.message = "kept?";
  s.done = 7;
  const auto next = s.copyWith({.total = 9});
  // A message left out of the call is dropped, while done, also left out, keeps its 7. Code that
  // wants to keep the message has to pass it again.
  EXPECT_FALSE(next.message);
  EXPECT_EQ(next.done, 7);
  EXPECT_EQ(next.total, 9);
}

TEST(DownloadController, DownloadReportsProgressThenPlansAnew) {
  Fixture f;
  std::atomic<bool> release{false};
  // The body stops after its first progress until release is set, which holds the download in the
  // middle for the checks.
  f.work = [&](const ks::app::FetchJob& job, const std::function<void(FetchMessage)>& send) {
    EXPECT_EQ(job.baseUrl, "http://127.0.0.1:1/components");
    EXPECT_EQ(job.missing.files.size(), 1u);
    send(ks::app::FetchStarted{std::make_shared<ks::app::CancelPort>([] {})});
    send(ks::app::FetchProgress{1'000'000, 3'000'000});
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    send(ks::app::FetchDone{});
  };
  DownloadController& dc = f.make();
  dc.planned(someMissing(), false);
  dc.start();
  EXPECT_EQ(dc.state().phase, DownloadPhase::downloading);
  // Set by start itself, before any message is taken. It counts the packed bytes, 3'000'000, not
  // the 6'000'000 they unpack to.
  EXPECT_EQ(dc.state().total, 3'000'000);
  ASSERT_TRUE(ks::app::pumpUntil([&] { return dc.state().done == 1'000'000; }, 10));
  // A second preview while downloading changes nothing; nor does a second start.
  dc.planned(std::nullopt, false);
  dc.start();
  EXPECT_EQ(dc.state().phase, DownloadPhase::downloading);
  release = true;
  ASSERT_TRUE(waitPhase(dc, DownloadPhase::none));
  // The fixture's preview only counts, so the phase none was reached by the controller and not by
  // a new plan.
  EXPECT_EQ(f.previews, 1);
  // The end of the download does not lift done to the total; the last progress stands.
  EXPECT_EQ(dc.state().done, 1'000'000);
}

TEST(DownloadController, FailureKeepsTheMissingSetSoStartRetries) {
  Fixture f;
  int runs = 0;
  // Fails without sending FetchStarted first, so a failure must be handled when no port ever came.
  f.work = [&](const ks::app::FetchJob&, const std::function<void(FetchMessage)>& send) {
    ++runs;
    send(ks::app::FetchFailed{"The component server could not be reached."});
  };
  DownloadController& dc = f.make();
  dc.planned(someMissing(), false);
  dc.start();
  ASSERT_TRUE(waitPhase(dc, DownloadPhase::failed));
  EXPECT_EQ(dc.state().message, "The component server could not be reached.");
  // The kept set is what lets the next start go ahead without a new planned.
  ASSERT_TRUE(dc.state().missing);
  dc.start();
  ASSERT_TRUE(ks::app::pumpUntil([&] { return runs == 2 && dc.state().phase == DownloadPhase::failed; }, 10));
  // A failed download asks for no preview; only a finished one does.
  EXPECT_EQ(f.previews, 0);
}

TEST(DownloadController, StopSendsCancelThroughThePortAndEndsFailed) {
  Fixture f;
  f.work = [](const ks::app::FetchJob&, const std::function<void(FetchMessage)>& send) {
    std::atomic<bool> cancelled{false};
    auto port = std::make_shared<ks::app::CancelPort>([&] { cancelled = true; });
    send(ks::app::FetchStarted{port});
    send(ks::app::FetchProgress{1, 2});  // handled after the port: the test waits for it
    // The deadline lets a broken stop end in the text "never cancelled" instead of a hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cancelled && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    port->close();  // before `cancelled` goes away
    send(ks::app::FetchFailed{cancelled ? "Download stopped." : "never cancelled"});
  };
  DownloadController& dc = f.make();
  dc.planned(someMissing(), false);
  dc.start();
  dc.stop();  // before the port arrived: nothing to send yet
  ASSERT_TRUE(ks::app::pumpUntil([&] { return dc.state().done == 1; }, 60)) << "the port never arrived";
  dc.stop();
  ASSERT_TRUE(waitPhase(dc, DownloadPhase::failed));
  // This text is sent only when the flag was seen, so the cancel went through the port and not
  // just into the state.
  EXPECT_EQ(dc.state().message, "Download stopped.");
  dc.stop();  // the port is closed: a late stop reaches nothing
}

// When the program quits, the controller goes with a download in flight whose "started" has not reached
// the UI thread yet: the download is told to stop all the same, so the end never waits for its time-outs.
TEST(DownloadController, GoingAwayCancelsADownloadWhoseStartIsStillOnItsWay) {
  // Declared before the fixture so that it outlives the controller and the port's callback that
  // writes to it.
  std::atomic<bool> cancelled{false};
  Fixture f;
  f.work = [&cancelled](const ks::app::FetchJob&, const std::function<void(FetchMessage)>& send) {
    auto port = std::make_shared<ks::app::CancelPort>([&cancelled] { cancelled = true; });
    send(ks::app::FetchStarted{port});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cancelled && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    port->close();
    send(ks::app::FetchFailed{"Download stopped."});
  };
  DownloadController& dc = f.make();
  dc.planned(someMissing(), false);
  dc.start();
  ASSERT_EQ(dc.state().phase, DownloadPhase::downloading);
  f.container.reset();  // no turn of the main loop: the "started" message is never taken
  // Nothing is pumped after the reset, so the cancel must have come from the controller's own
  // destruction.
  EXPECT_TRUE(cancelled) << "the download was never told to stop";
}

TEST(DownloadController, NoStartWhileARunGoesOrWithoutAMissingSet) {
  Fixture f;
  int runs = 0;
  f.work = [&](const ks::app::FetchJob&, const std::function<void(FetchMessage)>& send) {
    ++runs;
    send(ks::app::FetchDone{});
  };
  DownloadController& dc = f.make();
  // Nothing has been planned yet, so there is no set to download and the phase stays none.
  dc.start();
  EXPECT_EQ(dc.state().phase, DownloadPhase::none);
  dc.planned(someMissing(), false);
  for (RunPhase p : {RunPhase::running, RunPhase::stopping}) {
    f.run = p;
    dc.start();
    // A start that got through would show downloading at once; needed means it was turned away and
    // can be tried again after the run.
    EXPECT_EQ(dc.state().phase, DownloadPhase::needed);
  }
  EXPECT_EQ(runs, 0);
}

TEST(DownloadController, RemoveAll) {
  struct Case {
    const char* name;
    RunPhase run;
    bool removeWorks;
    // Empty when the removal worked, otherwise the text to show.
    std::optional<std::string> answer;
    int removes, ensures, previews;
  };
  const std::vector<Case> cases = {
      {"run going", RunPhase::running, true, ks::app::kNotWhileBusyText, 0, 0, 0},
      {"stopping", RunPhase::stopping, true, ks::app::kNotWhileBusyText, 0, 0, 0},
      {"files in use", RunPhase::idle, false, ks::app::kFilesInUseText, 1, 1, 0},
      {"removed", RunPhase::complete, true, std::nullopt, 1, 1, 1},
  };
  for (const Case& c : cases) {
    Fixture f;
    DownloadController& dc = f.make();
    // Starts each case from needed, so a refusal can be seen to leave the phase and a removal to
    // reset it.
    dc.planned(someMissing(), false);
    f.run = c.run;
    f.removeWorks = c.removeWorks;
    EXPECT_EQ(dc.removeAll(), c.answer) << c.name;
    EXPECT_EQ(f.removes, c.removes) << c.name;
    // The pack is ensured after a failed removal as well as a good one, but not after a refusal.
    // The preview follows success only.
    EXPECT_EQ(f.ensures, c.ensures) << c.name;
    EXPECT_EQ(f.previews, c.previews) << c.name;
    EXPECT_EQ(dc.state().phase, c.answer ? DownloadPhase::needed : DownloadPhase::none) << c.name;
  }
  // Pinned word for word because it tells the user which command to type.
  EXPECT_EQ(std::string(ks::app::kFilesInUseText),
            "Some files are in use. Close Kestrum and use \"kestrum-cli fetch --remove\", or try again after a restart.");
}

TEST(DownloadController, RemoveAllWhileDownloadingIsRefused) {
  Fixture f;
  std::atomic<bool> release{false};
  f.work = [&](const ks::app::FetchJob&, const std::function<void(FetchMessage)>& send) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    send(ks::app::FetchDone{});
  };
  DownloadController& dc = f.make();
  dc.planned(someMissing(), false);
  dc.start();
  // The run phase is idle here, so the refusal comes from the download alone.
  EXPECT_EQ(dc.removeAll(), ks::app::kNotWhileBusyText);
  EXPECT_EQ(f.removes, 0);
  // The body loops until this is set, so the test must release it and wait for the end.
  release = true;
  ASSERT_TRUE(waitPhase(dc, DownloadPhase::none));
}

TEST(FetchMain, ABusyStoreIsShownByItsOwnMessage) {
  // The store lock taken here: the background download finds it busy.
  ks::test::TempDir data;
  const ks::ComponentStore store(data.path(), ks::ComponentTable::compiled(), "linux-x64");
  auto held = ks::StoreLock::tryAcquire(store.lockPath());
  ASSERT_TRUE(held);
  std::vector<std::string> failures;
  // Called directly, not through a controller: the messages arrive in this callback and the list
  // is checked once the call has returned.
  ks::app::fetchMain({data.path().string(), "http://127.0.0.1:1/components", someMissing()}, [&](FetchMessage m) {
    if (auto* f = std::get_if<ks::app::FetchFailed>(&m)) failures.push_back(f->text);
  });
  // Comparing the whole list also rules out a second failure message after the first.
  EXPECT_EQ(failures, std::vector<std::string>{ks::kFetchBusyText});
}

}  // namespace
}  // namespace kst
