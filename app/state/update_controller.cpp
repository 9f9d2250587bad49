/*
 * Takes a package from the update feed to a file renamed over the running AppImage, with each
 * stage recorded as a phase in UpdateState. Calls that change the state belong on the UI thread;
 * feed reads, transfers, signature checks and file copies run on lane_, and their replies come
 * back through UiQueue. The usual path is checking, offer, downloading, ready, current, and
 * install() acts only in ready. The package travels through one staged path, and stagedItem_
 * records which item its bytes belong to.
 */
#include "app/state/update_controller.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "app/state/app_env.h"
#include "app/state/download_controller.h"
#include "app/state/run_session.h"
#include "app/state/stores.h"
#include "core/config/settings.h"
#include "core/update/update_feed.h"
#include "core/update/update_gate.h"

namespace ks::app {

namespace fs = std::filesystem;

std::string cannotReplaceText() {
  return std::string("This copy can\u2019t replace itself. Download the new version from ") + kProductHost + ".";
}

std::string cannotWriteText() {
  return std::string("Kestrum can\u2019t write to its folder. Download the new version from ") + kProductHost + ".";
}

// Each set field overwrites its counterpart. The item field is doubly optional: an empty outer
// value keeps the old item, while a set outer value holding nullopt clears it. Because message is
// never carried over, a change of prompt alone on a failed state keeps the phase but drops its
// text.
UpdateState UpdateState::copyWith(Change c) const {
  UpdateState s = *this;
  if (c.phase) s.phase = *c.phase;
  if (c.item) s.item = std::move(*c.item);
  if (c.done) s.done = *c.done;
  if (c.prompt) s.prompt = *c.prompt;
  s.message = std::move(c.message);
  return s;
}

namespace {

// The copy beside the target, executable, or a file-system failure.
void placeExecutableCopy(const fs::path& staged, const fs::path& copy) {
  // Overwriting matters when an interrupted install left a ".new" behind; without the option the
  // copy would fail on the existing file.
  fs::copy_file(staged, copy, fs::copy_options::overwrite_existing);
  // The bits are added to those the copy already has; replacing them would take away read and
  // write permission.
  fs::permissions(copy, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
  // A mount with noexec or an odd owner would leave a program that cannot start.
  if (::access(copy.c_str(), X_OK) != 0)
    throw fs::filesystem_error("not executable", copy, std::make_error_code(std::errc::permission_denied));
}

}  // namespace

InstallResult installStaged(const fs::path& staged, const fs::path& target,
                            const std::function<bool(const fs::path&)>& verified) {
  // The error_code overload of remove does not throw, so a failed clean-up cannot change the
  // result returned.
  std::error_code ignored;
  if (!verified(staged)) {
    fs::remove(staged, ignored);
    return InstallResult::badSignature;
  }
  // The copy lies in target's own directory, so the rename stays on one file system even if the
  // staged package is on another. A target /opt/K.AppImage is prepared as /opt/K.AppImage.new.
  const fs::path copy = target.string() + ".new";
  try {
    placeExecutableCopy(staged, copy);
    // The rename swaps the directory entry in one step: target names either the old file or the
    // complete new one, and a process started from the old file keeps running on it.
    fs::rename(copy, target);
  } catch (const fs::filesystem_error&) {
    // Only the copy is removed here; the staged package stays, since nothing was wrong with its
    // signature.
    fs::remove(copy, ignored);
    return InstallResult::cannotWrite;
  }
  fs::remove(staged, ignored);
  return InstallResult::installed;
}

UpdateController::UpdateController(UpdateDeps deps) : deps_(std::move(deps)), lane_(std::make_unique<Lane>()) {}

UpdateController::~UpdateController() {
  // The lane is joined below: what runs or waits on it must not wait for a transfer's time-outs.
  closing_->store(true);
  if (download_) download_->cancel();
  // Joining finishes the queued tasks first, so an install already pushed still runs to its end
  // here, while a queued feed read sees closing_ and returns at once.
  lane_.reset();
}

// Returns the reason updates are refused, or nullopt when they may go ahead. Absent callbacks are
// not treated alike: no termsAccepted counts as not accepted, no autoUpdate as switched on. The
// config is dereferenced, so it must have come from the constructor or from build() before this
// runs.
std::optional<std::string> UpdateController::_gate(bool explicitCheck) const {
  UpdateGate gate{.config = *deps_.config,
                  .termsAccepted = deps_.termsAccepted && deps_.termsAccepted(),
                  .automatic = !deps_.autoUpdate || deps_.autoUpdate(),
                  .busy = _busy(),
                  .explicitCheck = explicitCheck};
  return gate.refusal();
}

fs::path UpdateController::_stagedPath() const { return fs::path(deps_.dataDir) / "store" / "update" / "Kestrum.AppImage"; }

void UpdateController::checkAtStartup() {
  // A refusal at startup leaves the state untouched, unlike one in checkManually().
  if (!_gate(false)) _check(false);
}

void UpdateController::checkManually() {
  if (auto refusal = _gate(true)) {
    const UpdateState& s = state();
    // The raised prompt makes two refusals with the same text distinct states, for example prompt
    // 3 and then 4.
    setState(s.copyWith({.phase = UpdatePhase::failed,
                         .message = "Updates aren\u2019t available: " + *refusal + ".",
                         .prompt = s.prompt + 1}));
    return;
  }
  _check(true);
}

void UpdateController::_check(bool manual) {
  setState(state().copyWith({.phase = UpdatePhase::checking}));
  // The task works on its own copies of the function and the flag pointer, so it never reads
  // members from the lane's thread.
  auto feed = deps_.fetchFeed;
  lane_->call<std::optional<UpdateItem>>(
      [feed, closing = closing_]() -> std::optional<UpdateItem> {
        if (!feed || closing->load()) return std::nullopt;
        return feed(*closing);
      },
      lifetime_.whileAlive([this, manual](Outcome<std::optional<UpdateItem>> outcome) {
        const std::optional<UpdateItem> item = outcome.ok() ? outcome.value() : std::nullopt;
        const UpdateState& s = state();
        // Busy is asked again because a run or component download may have begun while the feed
        // was being read.
        if (isUpdate(item) && !_busy())
          setState(s.copyWith({.phase = UpdatePhase::offer, .item = item, .prompt = s.prompt + 1}));
        else if (manual)
          setState(s.copyWith({.phase = UpdatePhase::current, .prompt = s.prompt + 1}));
        else
          setState({});
      }));
}

void UpdateController::download() {
  const UpdateState& s = state();
  if (!s.item || _busy() || s.phase == UpdatePhase::downloading || !deps_.fetchPackage) return;
  // The copy is needed beyond this call: the lane's task and its reply both use it after the state
  // has moved on.
  const UpdateItem item = *s.item;
  // The download resumes whatever the staged file holds: only a stopped download of this same item
  // may be continued, never the bytes of another package or of an earlier run.
  if (stagedItem_ != item) {
    std::error_code ignored;
    fs::remove(_stagedPath(), ignored);
  }
  // Recorded before the transfer starts, so that stopping and then downloading the same item finds
  // a match and keeps the partial file.
  stagedItem_ = item;
  setState(s.copyWith({.phase = UpdatePhase::downloading, .done = 0}));
  PackageJob job{deps_.dataDir, item.url, item.length, _stagedPath().string()};
  auto transfer = std::make_shared<TransferStop>();
  // Stored before the task is pushed, so stopDownload() has something to cancel from the start;
  // the port is attached only once the fetch reports it.
  download_ = transfer;
  auto started = [transfer](std::shared_ptr<CancelPort> port) { transfer->attach(std::move(port)); };
  auto progress = [this](int64_t done) {
    // The closure holds this while the lane works, which relies on the destructor joining the lane
    // before the other members go.
    UiQueue::main().post(lifetime_.whileAlive([this, done] {
      if (state().phase == UpdatePhase::downloading) setState(state().copyWith({.done = done}));
    }));
  };
  auto fetch = deps_.fetchPackage;
  auto verify = deps_.verify;
  lane_->call<PackageFetchResult>(
      [=] {
        PackageFetchResult r = fetch(job, started, progress);
        std::error_code ignored;
        // A missing verify counts as a failed check. The rejected file is deleted so that another
        // attempt at the same item does not resume from its bytes.
        if (r.kind == PackageFetchResult::Kind::ok && !(verify && verify(job.destination, item))) {
          fs::remove(job.destination, ignored);
          r = {PackageFetchResult::Kind::failed, kBadSignatureText};
        }
        return r;
      },
      lifetime_.whileAlive([this, item](Outcome<PackageFetchResult> outcome) { downloaded(outcome, item); }));
}

void UpdateController::downloaded(const Outcome<PackageFetchResult>& outcome, const UpdateItem& item) {
  // Dropped first, so a later stopDownload() finds nothing to cancel.
  download_.reset();
  const UpdateState& s = state();
  if (!outcome.ok()) {
    setState(s.copyWith({.phase = UpdatePhase::failed, .message = "The download failed: " + failureText(outcome.failure())}));
    return;
  }
  const PackageFetchResult& r = outcome.value();
  switch (r.kind) {
    case PackageFetchResult::Kind::ok: setState(s.copyWith({.phase = UpdatePhase::ready})); break;
    // Back in offer with the same item, download() can be called again and continues the partial
    // file.
    case PackageFetchResult::Kind::cancelled: setState(s.copyWith({.phase = UpdatePhase::offer, .item = item})); break;
    case PackageFetchResult::Kind::failed: setState(s.copyWith({.phase = UpdatePhase::failed, .message = r.message})); break;
  }
}

// Only asks the transfer to stop; the phase changes when the reply reaches downloaded().
void UpdateController::stopDownload() {
  if (download_) download_->cancel();
}

void UpdateController::install() {
  const UpdateState& s = state();
  // The phase stays ready while the lane installs, so installing_ is what keeps a second call from
  // queuing another install.
  if (s.phase != UpdatePhase::ready || !s.item || installing_) return;
  const std::optional<std::string> target = deps_.appImage ? deps_.appImage() : std::nullopt;
  std::error_code ec;
  const fs::path staged = _stagedPath();
  if (!target || target->empty() || !fs::exists(staged, ec)) {
    setState(s.copyWith({.phase = UpdatePhase::failed, .message = cannotReplaceText()}));
    return;
  }
  const UpdateItem item = *s.item;
  auto verify = deps_.verify;
  installing_ = true;
  lane_->call<InstallResult>(
      [=] { return installStaged(staged, *target, [&](const fs::path& p) { return verify && verify(p, item); }); },
      lifetime_.whileAlive([this](Outcome<InstallResult> outcome) {
        installing_ = false;
        const UpdateState& now = state();
        if (outcome.ok() && outcome.value() == InstallResult::installed)
          setState(now.copyWith({.phase = UpdatePhase::current, .message = kInstalledText}));
        else if (outcome.ok() && outcome.value() == InstallResult::badSignature)
          setState(now.copyWith({.phase = UpdatePhase::failed, .message = kBadSignatureText}));
        else
          setState(now.copyWith({.phase = UpdatePhase::failed, .message = cannotWriteText()}));
      }));
}

// Resetting drops the item and sets prompt back to 0. A running download is left alone;
// stopDownload() is the way to end it.
void UpdateController::dismiss() {
  const UpdatePhase p = state().phase;
  if (p != UpdatePhase::downloading && p != UpdatePhase::session) setState({});
}

void UpdateController::explainBlock() { setState(state().copyWith({.prompt = state().prompt + 1})); }

// A controller constructed with a config keeps the dependencies it was given; otherwise they are
// filled from the container.
UpdateState UpdateController::build(ksui::Ref& ref) {
  if (!deps_.config) wire(ref.container());
  return {};
}

void UpdateController::wire(ksui::Container& c) {
  const AppEnv& env = c.read(appEnvProvider);
  deps_.dataDir = env.dataDir;
  deps_.config = env.config;
  // These closures read the container at each call, so a changed setting counts at the next check.
  // They hold it by reference, so it must outlive them.
  deps_.termsAccepted = [&c] { return termsAccepted(c.notifier(settingsProvider).state()); };
  deps_.autoUpdate = [&c] { return settingNotOff(c.notifier(settingsProvider).state(), "auto_update"); };
  deps_.busy = [&c] {
    const RunPhase run = c.notifier(runControllerProvider).state().phase;
    return run == RunPhase::running || run == RunPhase::stopping ||
           c.notifier(downloadProvider).state().phase == DownloadPhase::downloading;
  };
  deps_.fetchFeed = [](const std::atomic<bool>& cancel) -> std::optional<UpdateItem> {
    // A platform without a feed gives no item, the same answer as having no update.
    const auto platform = updatePlatform(UpdateClient::desktop);
    if (!platform) return std::nullopt;
    FeedOptions options;
    options.client = UpdateClient::desktop;
    options.cancel = &cancel;
    return fetchFeed(updateFeedUrl(*platform), options);
  };
  deps_.verify = [](const fs::path& p, const UpdateItem& item) { return verifyPackage(p, item); };
  deps_.appImage = []() -> std::optional<std::string> {
    // The AppImage runtime sets APPIMAGE to the path of the image file. Unset or empty, there is
    // no file to replace and install() reports that.
    const char* v = std::getenv("APPIMAGE");
    return v && *v ? std::optional<std::string>(v) : std::nullopt;
  };
  // The hook answers true only in phase session, and then also raises prompt so that the blocked
  // attempt shows up as a state change.
  c.read(runSessionProvider)->updateBlocksRun = [this] {
    if (state().phase != UpdatePhase::session) return false;
    explainBlock();
    return true;
  };
}

}  // namespace ks::app
