/*
 * Drives the download phases: a plan sets needed or restart, start runs the fetch on a worker
 * thread, and receive applies its messages after they are posted to the UI queue. A serial number
 * ties messages to their download, so those of a closed one are dropped. The stop object is shared
 * with the worker, which lets a cancel reach the fetch before the UI has handled its first
 * message.
 */
#include "app/state/download_controller.h"

#include "app/state/app_env.h"
#include "app/state/run_session.h"
#include "app/state/ui_queue.h"
#include "core/components/component_store.h"
#include "core/components/slim_build.h"

namespace ks::app {

// The callback runs with the mutex held, so close waits for a cancel in progress. Once close
// returns, whatever the callback refers to may be destroyed.
void CancelPort::send(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (text == "cancel" && onCancel_) onCancel_();
}

void CancelPort::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  onCancel_ = nullptr;
}

// A cancel can come before there is a port. The flag remembers it and it is passed on here, so
// either order stops the transfer.
void TransferStop::attach(std::shared_ptr<CancelPort> port) {
  std::lock_guard<std::mutex> lock(mutex_);
  port_ = std::move(port);
  if (cancelled_ && port_) port_->send("cancel");
}

void TransferStop::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  if (port_) port_->send("cancel");
}

DownloadState DownloadState::copyWith(Change c) const {
  DownloadState s = *this;
  if (c.phase) s.phase = *c.phase;
  if (c.missing) s.missing = std::move(*c.missing);
  if (c.done) s.done = *c.done;
  if (c.total) s.total = *c.total;
  if (c.prompt) s.prompt = *c.prompt;
  s.message = std::move(c.message);
  return s;
}

DownloadController::~DownloadController() {
  // Also a download whose "started" is still on its way to the UI thread, or not sent yet.
  if (transfer_) transfer_->cancel();
  // The cancel comes first, or this would wait for the full transfer. Destroying a thread that is
  // still joinable would end the program.
  if (thread_.joinable()) thread_.join();
}

DownloadState DownloadController::build(ksui::Ref& ref) {
  // Dependencies that already include runPhase are kept as given.
  if (!deps_.runPhase) wire(ref.container());
  return {};
}

namespace {

// Under the store lock, so that a run or kestrum-cli elsewhere keeps its files.
bool removeStoreLocked(const ComponentStore& store) {
  // A held lock and a failed removal both give false.
  try {
    auto lock = StoreLock::tryAcquire(store.lockPath());
    if (!lock) return false;
    store.removeAll(*lock);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void DownloadController::wire(ksui::Container& c) {
  const AppEnv& env = c.read(appEnvProvider);
  deps_.dataDir = env.dataDir;
  deps_.componentsUrl = componentsUrlFor(env.build());
  deps_.runPhase = [&c] { return c.notifier(runControllerProvider).state().phase; };
  deps_.previewAtLaunch = [&c] { c.read(runSessionProvider)->previewAtLaunch(); };
  auto store = std::make_shared<const ComponentStore>(env.dataDir, ComponentTable::compiled());
  deps_.removeStore = [store] { return removeStoreLocked(*store); };
  deps_.ensurePack = [store] {
    try {
      store->ensurePack();
    } catch (const std::exception&) {
    }
  };
  const auto& session = c.read(runSessionProvider);
  session->planned = [this](const std::optional<MissingSet>& missing, bool restart) { planned(missing, restart); };
  session->downloadBlocksRun = [this] { return blocksRun(); };
}

bool DownloadController::runGoing() const {
  const RunPhase p = deps_.runPhase ? deps_.runPhase() : RunPhase::idle;
  return p == RunPhase::running || p == RunPhase::stopping;
}

void DownloadController::planned(const std::optional<MissingSet>& missing, bool restart) {
  const DownloadState& s = state();
  // A plan that arrives during a download must not replace the downloading phase.
  if (s.phase == DownloadPhase::downloading) return;
  if (restart) {
    setState(s.copyWith({.phase = DownloadPhase::restart, .prompt = s.prompt + 1}));
  } else if (!missing || missing->isEmpty()) {
    setState({});
  } else {
    // The prompt number rises only on leaving none: from 2 it becomes 3, and a second plan while
    // still needed keeps 3.
    const int prompt = s.phase == DownloadPhase::none ? s.prompt + 1 : s.prompt;
    setState(s.copyWith({.phase = DownloadPhase::needed, .missing = missing, .prompt = prompt}));
  }
}

bool DownloadController::blocksRun() {
  const DownloadState& s = state();
  if (s.phase == DownloadPhase::none) return false;
  // The message is handed over again because copyWith clears one that is not given.
  setState(s.copyWith({.message = s.message, .prompt = s.prompt + 1}));
  return true;
}

void DownloadController::start() {
  const DownloadState& s = state();
  if (!s.missing || s.phase == DownloadPhase::downloading || runGoing() || !deps_.fetchMain) return;
  if (thread_.joinable()) thread_.join();  // the last download has sent its final message already
  const int serial = ++serial_;
  FetchJob job{deps_.dataDir, deps_.componentsUrl, *s.missing};
  setState(s.copyWith({.phase = DownloadPhase::downloading, .done = 0, .total = job.missing.downloadBytes()}));
  ksui::LifetimeToken alive = lifetime_.token();
  transfer_ = std::make_shared<TransferStop>();
  thread_ = std::thread([this, alive, serial, transfer = transfer_, job = std::move(job), work = deps_.fetchMain] {
    work(job, [this, alive, serial, transfer](FetchMessage m) {
      // Done on the worker thread, not through the UI queue, because the destructor blocks in join
      // and needs the port attached to cancel.
      if (const auto* started = std::get_if<FetchStarted>(&m)) transfer->attach(started->port);
      UiQueue::main().post([this, alive, serial, m = std::move(m)] {
        // The controller may be gone when the queue gets here, so the token is tested before this
        // is used.
        if (alive) receive(serial, m);
      });
    });
  });
}

void DownloadController::receive(int serial, const FetchMessage& message) {
  if (serial != serial_) return;
  const DownloadState& s = state();
  if (const auto* started = std::get_if<FetchStarted>(&message)) {
    port_ = started->port;
  } else if (const auto* p = std::get_if<FetchProgress>(&message)) {
    setState(s.copyWith({.done = p->done, .total = p->total}));
  } else if (const auto* failed = std::get_if<FetchFailed>(&message)) {
    close();
    setState(s.copyWith({.phase = DownloadPhase::failed, .message = failed->text}));
  } else {
    close();
    setState(s.copyWith({.phase = DownloadPhase::none}));
    // Comes after the phase change, since planned ignores a plan while the phase is downloading.
    if (deps_.previewAtLaunch) deps_.previewAtLaunch();
  }
}

void DownloadController::close() {
  port_.reset();
  ++serial_;
}

void DownloadController::stop() {
  if (port_) port_->send("cancel");
}

std::optional<std::string> DownloadController::removeAll() {
  if (runGoing() || state().phase == DownloadPhase::downloading) return kNotWhileBusyText;
  const bool removed = deps_.removeStore && deps_.removeStore();
  // Runs even when the removal failed; the state is reset and a new preview asked for only after
  // success.
  if (deps_.ensurePack) deps_.ensurePack();
  if (!removed) return kFilesInUseText;
  setState({});
  if (deps_.previewAtLaunch) deps_.previewAtLaunch();
  return std::nullopt;
}

}  // namespace ks::app
