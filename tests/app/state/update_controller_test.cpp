// The update controller: the gate's refusals, the feed check, the package download and its check,
// and an install that never leaves a broken program behind.
#include "app/state/update_controller.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/state/download_controller.h"
#include "app/state/run_controller.h"
#include "core/config/settings.h"
#include "core/worker/worker_test_util.h"
#include "tests/app/state/app_fixture.h"

namespace kst {
namespace {

namespace fs = std::filesystem;
using ks::UpdateItem;
using ks::app::PackageFetchResult;
using ks::app::UpdateController;
using ks::app::UpdatePhase;

// Creates the parent folders first, since a fresh temporary folder has none and a stream would
// silently write nothing. An existing file is replaced.
void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The length, 7, is that of the text "PROGRAM", which the default `fetch` writes and `verify`
// measures. Change one and the other has to follow.
UpdateItem newer() { return {.version = "3.4.0", .url = "http://127.0.0.1:1/Kestrum.AppImage", .length = 7, .edSignature = "sig"}; }

// A controller whose surroundings are plain fields. Its functions read them through `this` at each
// call, so a test can change a field after `make()` and the controller sees it at its next
// question. The fixture must therefore not be moved. `container` is declared last so that it is
// destroyed first, while the fields and the folder it uses still exist.
struct Fixture {
  ks::testing::TempDir temp;
  ks::BuildEnv env = ks::BuildEnv::prod;
  bool terms = true, autoUpdate = true, busy = false, signatureHolds = true;
  std::optional<UpdateItem> feed = newer();
  // Replaces the network transfer. The second argument hands out the port that can cancel it, the
  // third reports the bytes so far. The default writes a complete package and returns a default
  // result, which the controller takes as success.
  std::function<PackageFetchResult(const ks::app::PackageJob&, const std::function<void(std::shared_ptr<ks::app::CancelPort>)>&,
                                   const std::function<void(int64_t)>&)>
      fetch = [](const ks::app::PackageJob& job, const auto&, const auto& progress) {
        writeFile(job.destination, "PROGRAM");
        progress(7);
        return PackageFetchResult{};
      };
  std::optional<std::string> appImage;
  std::function<std::optional<UpdateItem>(const std::atomic<bool>&)> feedRead;  // instead of `feed`
  // Counts the reads, so a test can show that a refusal came before the feed was asked.
  int feedReads = 0;
  std::unique_ptr<ksui::Container> container;

  // Builds the container and returns the controller living in it; the reference is good until
  // `container` is reset or replaced. Set a field before this call if the controller may need it
  // at once.
  UpdateController& make() {
    ks::app::UpdateDeps d;
    d.dataDir = temp.path().string();
    d.config = std::make_shared<const ks::BuildConfig>(false, env, ks::BuildConfig::Environment{});
    d.termsAccepted = [this] { return terms; };
    d.autoUpdate = [this] { return autoUpdate; };
    d.busy = [this] { return busy; };
    d.fetchFeed = [this](const std::atomic<bool>& cancel) {
      ++feedReads;
      return feedRead ? feedRead(cancel) : feed;
    };
    d.fetchPackage = [this](const auto& job, const auto& started, const auto& progress) { return fetch(job, started, progress); };
    // Takes the place of the signature check: the flag must be set and the file must have exactly
    // the item's length. "PROGRAM" passes with 7 bytes; "PROGRAM+evil" fails with 12.
    d.verify = [this](const fs::path& p, const UpdateItem& item) {
      return signatureHolds && fs::exists(p) && static_cast<int64_t>(fs::file_size(p)) == item.length;
    };
    d.appImage = [this] { return appImage; };
    // The dependencies are copied into the override, so they outlive this function; what they
    // point back to is the fixture.
    container = std::make_unique<ksui::Container>(std::vector<ksui::Override>{
        ks::app::updateProvider.overrideWith([d] { return std::make_unique<UpdateController>(d); })});
    return container->notifier(ks::app::updateProvider);
  }
  // Where the controller puts a downloaded package, below the data folder given in `make()`. Tests
  // use it to plant, spoil or look for that file.
  fs::path staged() const { return temp.path() / "store" / "update" / "Kestrum.AppImage"; }
};

// Runs the main loop until the phase is reached, since answers from the working thread arrive
// through it. A phase that already holds ends the wait at once, so waiting for `offer` after a
// download works because `download()` has left that phase before it returns.
bool waitPhase(UpdateController& uc, UpdatePhase p) {
  return ks::app::pumpUntil([&] { return uc.state().phase == p; }, 60);  // a deadline for failing only
}

TEST(UpdateController, ManualChecksThatTheGateRefuses) {
  struct Case {
    const char* name;
    ks::BuildEnv env;
    bool terms, busy;
    const char* message;
  };
  // Each row breaks one condition and keeps the others, so the message shows which one refused.
  const std::vector<Case> cases = {
      {"dev build", ks::BuildEnv::dev, true, false, "Updates aren\u2019t available: this build does not update itself."},
      {"terms", ks::BuildEnv::prod, false, false, "Updates aren\u2019t available: the Terms have not been accepted."},
      {"busy", ks::BuildEnv::prod, true, true, "Updates aren\u2019t available: a benchmark or download is running."},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.env = c.env;
    f.terms = c.terms;
    f.busy = c.busy;
    UpdateController& uc = f.make();
    uc.checkManually();
    // Checked without pumping the loop: a refusal is decided inside the call.
    EXPECT_EQ(uc.state().phase, UpdatePhase::failed) << c.name;
    EXPECT_EQ(uc.state().message, c.message) << c.name;
    EXPECT_EQ(uc.state().prompt, 1) << c.name;
    // The automatic check meets the same gate, and must neither clear the message of the manual
    // one nor start a read.
    uc.checkAtStartup();
    EXPECT_EQ(uc.state().phase, UpdatePhase::failed) << c.name;
    EXPECT_EQ(f.feedReads, 0) << c.name;
  }
}

TEST(UpdateController, AutomaticCheckWithUpdatesOffIsSilentAManualOneRuns) {
  Fixture f;
  f.autoUpdate = false;
  // An item that is not newer than the running program, so the manual check ends in `current` and
  // not in an offer.
  f.feed = UpdateItem{.version = "3.3.0", .url = "http://127.0.0.1:1/a", .length = 1, .edSignature = "s"};
  UpdateController& uc = f.make();
  uc.checkAtStartup();
  EXPECT_EQ(uc.state().phase, UpdatePhase::idle);
  EXPECT_EQ(f.feedReads, 0);
  uc.checkManually();
  // The phase changes before the call returns; the feed's answer comes later through the loop.
  EXPECT_EQ(uc.state().phase, UpdatePhase::checking);
  ASSERT_TRUE(waitPhase(uc, UpdatePhase::current));
  EXPECT_EQ(uc.state().prompt, 1);
}

TEST(UpdateController, CheckResults) {
  struct Case {
    const char* name;
    std::optional<UpdateItem> feed;
    bool manual;
    UpdatePhase to;
    int prompt;
  };
  // Manual and automatic checks differ when there is nothing to offer: the manual one answers with
  // `current` and a prompt, the automatic one goes back to `idle` without a word. A newer version
  // raises a prompt in both.
  const std::vector<Case> cases = {
      {"newer, automatic", newer(), false, UpdatePhase::offer, 1},
      {"newer, manual", newer(), true, UpdatePhase::offer, 1},
      {"no feed, manual", std::nullopt, true, UpdatePhase::current, 1},
      {"no feed, automatic", std::nullopt, false, UpdatePhase::idle, 0},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.feed = c.feed;
    UpdateController& uc = f.make();
    c.manual ? uc.checkManually() : uc.checkAtStartup();
    // Waits for the end of the check rather than for the expected phase, so a wrong result is
    // reported as such and not as a time-out.
    ASSERT_TRUE(ks::app::pumpUntil([&] { return uc.state().phase != UpdatePhase::checking; }, 10)) << c.name;
    EXPECT_EQ(uc.state().phase, c.to) << c.name;
    EXPECT_EQ(uc.state().prompt, c.prompt) << c.name;
    // The item is present exactly when there is an offer.
    EXPECT_EQ(uc.state().item.has_value(), c.to == UpdatePhase::offer) << c.name;
  }
}

// A run or a component download that starts while the feed is read: its answer offers nothing.
TEST(UpdateController, NoOfferWhenARunOrADownloadStartedDuringTheCheck) {
  struct Case {
    const char* name;
    bool manual;
    UpdatePhase to;
    int prompt;
  };
  const std::vector<Case> cases = {
      {"automatic", false, UpdatePhase::idle, 0},
      {"manual", true, UpdatePhase::current, 1},
  };
  for (const Case& c : cases) {
    Fixture f;
    // The gate lets the check start; by the answer a run or download is going on. The answer
    // reaches this thread through the UI queue, after this write.
    f.feedRead = [&f](const std::atomic<bool>&) -> std::optional<UpdateItem> {
      f.busy = true;
      return newer();
    };
    UpdateController& uc = f.make();
    c.manual ? uc.checkManually() : uc.checkAtStartup();
    ASSERT_TRUE(ks::app::pumpUntil([&] { return uc.state().phase != UpdatePhase::checking; }, 10)) << c.name;
    EXPECT_EQ(uc.state().phase, c.to) << c.name;
    EXPECT_FALSE(uc.state().item) << c.name;
    EXPECT_EQ(uc.state().prompt, c.prompt) << c.name;
  }
}

// The controller as the program wires it: a run going or stopping, or a component download, is busy.
TEST(UpdateController, TheProgramsGateCountsARunOrADownloadAsBusy) {
  using ks::app::DownloadPhase;
  using ks::app::RunPhase;
  ks::testing::TempDir temp;
  // The terms are accepted and the build is a production one, so the gate has no other reason to
  // refuse and the rows that are not busy can expect no text.
  ks::setSetting("terms_accepted", ks::Json(ks::kTermsVersion), temp.path());
  // Just the run phase is supplied, as the test sets the download state directly and starts no
  // download.
  ks::app::DownloadDeps unwired;
  unwired.runPhase = [] { return RunPhase::idle; };
  ksui::Container c({ks::app::appEnvProvider.overrideWithValue(appEnvAt(temp.path(), {}, ks::BuildEnv::prod)),
                     ks::app::downloadProvider.overrideWith(
                         [unwired] { return std::make_unique<ks::app::DownloadController>(unwired); })});
  UpdateController& uc = c.notifier(ks::app::updateProvider);
  struct Case {
    RunPhase run;
    DownloadPhase download;
    bool busy;
  };
  // A finished run and a download that is needed but not started do not block an update; running,
  // stopping and downloading do.
  const std::vector<Case> cases = {
      {RunPhase::idle, DownloadPhase::none, false},        {RunPhase::running, DownloadPhase::none, true},
      {RunPhase::stopping, DownloadPhase::none, true},     {RunPhase::complete, DownloadPhase::none, false},
      {RunPhase::idle, DownloadPhase::downloading, true},  {RunPhase::idle, DownloadPhase::needed, false},
  };
  for (const Case& k : cases) {
    ks::app::RunLifecycle run;
    run.phase = k.run;
    c.notifier(ks::app::runControllerProvider).setState(run);
    c.notifier(ks::app::downloadProvider).setState(ks::app::DownloadState{}.copyWith({.phase = k.download}));
    // The gate returns the bare reason, or nothing when the update may go on. A manual check puts
    // this text into its sentence: "Updates aren't available: a benchmark or download is running."
    EXPECT_EQ(uc._gate(true), k.busy ? std::optional<std::string>("a benchmark or download is running") : std::nullopt)
        << "run " << int(k.run) << ", download " << int(k.download);
  }
}

// Takes the controller as far as an offer by a manual check. The wait uses `EXPECT_TRUE` because
// an `ASSERT` returns without a value and can't stand in a function that returns a reference.
struct Offered : Fixture {
  UpdateController& offer() {
    UpdateController& uc = make();
    uc.checkManually();
    EXPECT_TRUE(waitPhase(uc, UpdatePhase::offer));
    return uc;
  }
};

TEST(UpdateController, DownloadOutcomes) {
  struct Case {
    const char* name;
    bool signatureHolds;
    PackageFetchResult result;
    UpdatePhase to;
    std::optional<std::string> message;
    bool stagedStays;
  };
  // A failed signature is the one outcome that removes the staged file. A cancelled or broken
  // transfer keeps it, and cancelling returns to the offer without a message, while a network
  // failure shows the text of the result.
  const std::vector<Case> cases = {
      {"verified", true, {}, UpdatePhase::ready, std::nullopt, true},
      {"bad signature", false, {}, UpdatePhase::failed, ks::app::kBadSignatureText, false},
      {"cancelled", true, {PackageFetchResult::Kind::cancelled, ""}, UpdatePhase::offer, std::nullopt, true},
      {"network", true, {PackageFetchResult::Kind::failed, "The update server could not be reached."}, UpdatePhase::failed,
       "The update server could not be reached.", true},
  };
  for (const Case& c : cases) {
    Offered f;
    f.signatureHolds = c.signatureHolds;
    // The same seven bytes are written in every case, even the cancelled one, so whether the file
    // remains is decided by the controller and not by this function.
    f.fetch = [&](const ks::app::PackageJob& job, const auto&, const auto& progress) {
      writeFile(job.destination, "PROGRAM");
      progress(7);
      return c.result;
    };
    UpdateController& uc = f.offer();
    uc.download();
    EXPECT_EQ(uc.state().phase, UpdatePhase::downloading) << c.name;
    ASSERT_TRUE(ks::app::pumpUntil([&] { return uc.state().phase != UpdatePhase::downloading; }, 10)) << c.name;
    EXPECT_EQ(uc.state().phase, c.to) << c.name;
    EXPECT_EQ(uc.state().message, c.message) << c.name;
    EXPECT_EQ(fs::exists(f.staged()), c.stagedStays) << c.name;
    // The item survives a failure too, so the state still tells which version was meant.
    ASSERT_TRUE(uc.state().item) << c.name;
    EXPECT_EQ(uc.state().item->version, "3.4.0") << c.name;
  }
}

TEST(UpdateController, StopDownloadCancelsThroughThePort) {
  Offered f;
  std::atomic<bool> portSent{false};
  // Stays in flight until it is cancelled, so the result depends on the port and not on the
  // transfer ending by itself.
  f.fetch = [&portSent](const ks::app::PackageJob&, const auto& started, const auto&) {
    std::atomic<bool> cancelled{false};
    auto port = std::make_shared<ks::app::CancelPort>([&] { cancelled = true; });
    started(port);
    portSent = true;
    // A limit, so that a cancel that never arrives ends in a failed result instead of a hanging
    // test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cancelled && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The port's function refers to the local `cancelled`, so the port is closed before that
    // variable goes out of scope.
    port->close();
    return cancelled ? PackageFetchResult{PackageFetchResult::Kind::cancelled, ""}
                     : PackageFetchResult{PackageFetchResult::Kind::failed, "never cancelled"};
  };
  UpdateController& uc = f.offer();
  uc.download();
  // The port is posted to this thread: once it is sent, the messages waiting now deliver it.
  ASSERT_TRUE(ks::app::pumpUntil([&] { return portSent.load(); }, 60));
  // Handles what is waiting without blocking. Without it `stopDownload()` could run before the
  // controller holds the port.
  while (g_main_context_iteration(nullptr, false)) {
  }
  uc.dismiss();  // refused while downloading
  EXPECT_EQ(uc.state().phase, UpdatePhase::downloading);
  uc.stopDownload();
  // The cancelled result leads back to the offer, with the same item still in it.
  ASSERT_TRUE(waitPhase(uc, UpdatePhase::offer));
  EXPECT_EQ(uc.state().item->version, "3.4.0");
}

// When the program quits, the controller goes while a feed read or a package download is in flight
// (the download's port handed out, but never taken by the UI thread): both are told to stop, so the
// lane's join never waits for a transfer's time-outs.
TEST(UpdateController, GoingAwayCancelsAFeedReadAndAPackageDownloadInFlight) {
  // Waits up to 20 s for `stop`; true when it came.
  auto waitFor = [](const std::function<bool()>& stop) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stop() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return stop();
  };
  for (const bool feed : {true, false}) {
    SCOPED_TRACE(feed ? "the feed read" : "the package download");
    // Declared before the fixture, so they are destroyed after it: the working thread writes to
    // them until the container is gone.
    std::atomic<bool> started{false}, cancelled{false};
    Offered f;
    if (feed) {
      // A feed read is stopped through the flag it is given; it has no port.
      f.feedRead = [&](const std::atomic<bool>& cancel) -> std::optional<UpdateItem> {
        started = true;
        cancelled = waitFor([&] { return cancel.load(); });
        return std::nullopt;
      };
    }
    // A package transfer is stopped through the port it hands out. It sets `started` after handing
    // the port over, so the test goes on when there is something to cancel.
    f.fetch = [&](const ks::app::PackageJob&, const auto& onStarted, const auto&) {
      std::atomic<bool> stop{false};
      auto port = std::make_shared<ks::app::CancelPort>([&] { stop = true; });
      onStarted(port);
      started = true;
      cancelled = waitFor([&] { return stop.load(); });
      port->close();
      return PackageFetchResult{PackageFetchResult::Kind::cancelled, ""};
    };
    if (feed) {
      f.make().checkManually();
    } else {
      f.offer().download();
    }
    // This wait just sleeps and does not run the main loop. The port's message therefore stays
    // undelivered, which is the case that needs testing; `pumpUntil` would deliver it.
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    // Destroying the controller waits for its working thread, so `cancelled` has its final value
    // on the next line. If nothing told the transfer to stop, this would last the full 20 seconds
    // and the value would be false.
    f.container.reset();
    EXPECT_TRUE(cancelled) << "the transfer was never told to stop";
  }
}

TEST(UpdateController, OnlyAStoppedDownloadOfTheSameItemIsContinued) {
  Offered f;
  std::vector<std::string> foundAtStart;  // the staged file's bytes as each download began
  // Notes what is on disk at the start, adds "PART" to it and reports a cancel, so each round
  // shows whether the earlier bytes were kept.
  f.fetch = [&](const ks::app::PackageJob& job, const auto&, const auto&) {
    foundAtStart.push_back(fs::exists(job.destination) ? readText(job.destination) : "(none)");
    writeFile(job.destination, readText(job.destination) + "PART");
    return PackageFetchResult{PackageFetchResult::Kind::cancelled, ""};
  };
  // Planted before the controller exists. It can't know which version these bytes belong to, so
  // the first download must not continue them.
  writeFile(f.staged(), "LEFT BY AN EARLIER RUN");
  UpdateController& uc = f.offer();
  uc.download();
  ASSERT_TRUE(waitPhase(uc, UpdatePhase::offer));
  uc.download();
  ASSERT_TRUE(waitPhase(uc, UpdatePhase::offer));
  // Version and address both change, which makes it another item: the bytes of 3.4.0 must not
  // become the start of 3.5.0.
  f.feed->version = "3.5.0";
  f.feed->url = "http://127.0.0.1:1/Kestrum-3.5.0.AppImage";
  uc.checkManually();
  // Waits for the new version and not for the offer phase, because the old offer had the same
  // phase.
  ASSERT_TRUE(ks::app::pumpUntil([&] { return uc.state().item && uc.state().item->version == "3.5.0"; }, 10));
  uc.download();
  ASSERT_TRUE(waitPhase(uc, UpdatePhase::offer));
  // Round one drops the unknown file and leaves "PART". Round two is the same item and finds
  // "PART". Round three is a new item and finds nothing, although round two left "PARTPART".
  EXPECT_EQ(foundAtStart, (std::vector<std::string>{"(none)", "PART", "(none)"}));
}

TEST(UpdateController, NoDownloadWhileBusy) {
  Offered f;
  UpdateController& uc = f.offer();
  // Set after the offer, so the check passes the gate and the refusal comes from `download()`
  // itself. It leaves the offer in place for a later try.
  f.busy = true;
  uc.download();
  EXPECT_EQ(uc.state().phase, UpdatePhase::offer);
}

// Goes one step further, to a verified package with an old program at `target`. `appImage` is left
// empty: a test has to set it, since it tells the controller which file to replace.
struct Ready : Offered {
  fs::path target = temp.path() / "apps" / "Kestrum.AppImage";
  UpdateController& ready() {
    writeFile(target, "OLD");
    UpdateController& uc = offer();
    uc.download();
    EXPECT_TRUE(waitPhase(uc, UpdatePhase::ready));
    return uc;
  }
  // Waits for the end of an install, good or bad, as both leave the `ready` phase. The phase has
  // to be `ready` when `install()` is called, or this returns before anything was tried.
  bool finish(UpdateController& uc) {
    return ks::app::pumpUntil([&] { return uc.state().phase != UpdatePhase::ready; }, 10);
  }
};

TEST(UpdateController, InstallReplacesTheProgramWithAnExecutableCopy) {
  Ready f;
  f.appImage = f.target.string();
  UpdateController& uc = f.ready();
  uc.install();
  ASSERT_TRUE(f.finish(uc));
  EXPECT_EQ(uc.state().phase, UpdatePhase::current);
  EXPECT_EQ(uc.state().message, "Installed. It runs the next time you open Kestrum.");
  EXPECT_EQ(readText(f.target), "PROGRAM");
  // The staged file was written by a plain stream and has no execute permission, so the install
  // has to add it; without it the program could not be started.
  EXPECT_NE(fs::status(f.target).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_FALSE(fs::exists(f.staged()));
  // The new program is first written beside the old one under this name and then renamed over it,
  // so no copy may remain after success.
  EXPECT_FALSE(fs::exists(f.target.string() + ".new"));
}

TEST(UpdateController, InstallFailuresLeaveTheOldProgram) {
  struct Case {
    const char* name;
    // Runs between the finished download and the install, so it changes what the install finds
    // after the first check has passed.
    std::function<void(Ready&)> spoil;
    std::string message;
  };
  // The package is checked again at install time, because the file can change after the download:
  // "PROGRAM+evil" has 12 bytes where the item says 7. A missing file gets the text about
  // replacing, not the one about the signature.
  const std::vector<Case> cases = {
      {"no APPIMAGE", [](Ready& f) { f.appImage.reset(); }, ks::app::cannotReplaceText()},
      {"staged file gone", [](Ready& f) { fs::remove(f.staged()); }, ks::app::cannotReplaceText()},
      {"staged file changed", [](Ready& f) { writeFile(f.staged(), "PROGRAM+evil"); }, ks::app::kBadSignatureText},
      {"signature no longer holds", [](Ready& f) { f.signatureHolds = false; }, ks::app::kBadSignatureText},
  };
  for (const Case& c : cases) {
    Ready f;
    f.appImage = f.target.string();
    UpdateController& uc = f.ready();
    c.spoil(f);
    uc.install();
    ASSERT_TRUE(f.finish(uc)) << c.name;
    EXPECT_EQ(uc.state().phase, UpdatePhase::failed) << c.name;
    EXPECT_EQ(uc.state().message, c.message) << c.name;
    // The old program must be whole after each failure, so the checks have to come before anything
    // touches it.
    EXPECT_EQ(readText(f.target), "OLD") << c.name;
    EXPECT_FALSE(fs::exists(f.target.string() + ".new")) << c.name;
  }
  EXPECT_EQ(ks::app::cannotReplaceText(), "This copy can\u2019t replace itself. Download the new version from kestrum.app.");
}

TEST(UpdateController, InstallThatCannotWriteRemovesItsCopy) {
  Ready f;
  // A non-empty folder in the program's place: the rename over it fails even for root.
  const fs::path target = f.temp.path() / "apps" / "folder";
  writeFile(target / "inside", "x");
  // The install is aimed at the folder, not at the `target` file that `ready()` writes.
  f.appImage = target.string();
  UpdateController& uc = f.ready();
  uc.install();
  ASSERT_TRUE(f.finish(uc));
  EXPECT_EQ(uc.state().phase, UpdatePhase::failed);
  EXPECT_EQ(uc.state().message, "Kestrum can\u2019t write to its folder. Download the new version from kestrum.app.");
  EXPECT_TRUE(fs::exists(target / "inside"));
  // The copy was already made when the rename failed, so the failure path has to delete it.
  EXPECT_FALSE(fs::exists(target.string() + ".new"));
}

TEST(UpdateController, InstallOutsideTheReadyPhaseDoesNothing) {
  Offered f;
  // A complete package is in place, so the phase is the one thing that holds the install back.
  writeFile(f.staged(), "PROGRAM");
  f.appImage = (f.temp.path() / "Kestrum.AppImage").string();
  UpdateController& uc = f.offer();
  uc.install();
  // The condition never holds, so this runs the loop for 0.05 seconds and gives an install that
  // was wrongly started the time to show.
  ks::app::pumpUntil([] { return false; }, 0.05);
  EXPECT_EQ(uc.state().phase, UpdatePhase::offer);
  EXPECT_FALSE(fs::exists(*f.appImage));
}

TEST(UpdateController, DismissAndExplainBlock) {
  for (UpdatePhase p : {UpdatePhase::idle, UpdatePhase::checking, UpdatePhase::current, UpdatePhase::offer, UpdatePhase::downloading,
                        UpdatePhase::ready, UpdatePhase::session, UpdatePhase::failed}) {
    Fixture f;
    UpdateController& uc = f.make();
    // The state is set directly, as some phases are hard to reach by calls. The prompt starts at 3
    // so that a reset to 0, an unchanged value and a step up all look different.
    uc.setState(uc.state().copyWith({.phase = p, .item = newer(), .message = "m", .prompt = 3}));
    uc.dismiss();
    // Work is going on in these two phases, so dismissing must not hide it.
    const bool stays = p == UpdatePhase::downloading || p == UpdatePhase::session;
    EXPECT_EQ(uc.state().phase, stays ? p : UpdatePhase::idle) << static_cast<int>(p);
    EXPECT_EQ(uc.state().prompt, stays ? 3 : 0) << static_cast<int>(p);
    // Raises the prompt by one from where it stands: 3 becomes 4 where the dismissal was refused,
    // 0 becomes 1 elsewhere. It also clears the message, which the refused dismissal may have left
    // as "m".
    uc.explainBlock();
    EXPECT_EQ(uc.state().prompt, stays ? 4 : 1);
    EXPECT_FALSE(uc.state().message);
  }
}

}  // namespace
}  // namespace kst
