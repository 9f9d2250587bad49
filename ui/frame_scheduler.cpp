/*
 * Runs frames in a fixed order: tickers, the draw callback, then post-frame callbacks. Frame
 * requests collapse into one pending flag, and a frame that ends with an active ticker requests
 * the next one itself. Tickers sit in the scheduler's list by pointer from construction to
 * destruction, so the scheduler must outlive them.
 */
#include "ui/frame_scheduler.h"

#include <algorithm>

#include "ui/handler_guard.h"

namespace ksui {

void FrameScheduler::scheduleFrame() {
  if (pending_) return;
  pending_ = true;
  if (requester_) requester_();
}

void FrameScheduler::endOfFrame(Callback cb) {
  addPostFrameCallback(std::move(cb));
  if (phase_ == SchedulerPhase::Idle) scheduleFrame();
}

bool FrameScheduler::hasActiveTickers() const {
  return std::any_of(tickers_.begin(), tickers_.end(), [](const Ticker* t) { return t->active_; });
}

size_t FrameScheduler::activeTickers() const {
  return size_t(std::count_if(tickers_.begin(), tickers_.end(), [](const Ticker* t) { return t->active_; }));
}

void FrameScheduler::handleFrame(int64_t nowUs, const Callback& draw) {
  // Cleared before anything runs, so a request made during this frame reaches the requester again.
  pending_ = false;
  ++frames_;
  nowUs_ = nowUs;
  phase_ = SchedulerPhase::TransientCallbacks;
  // Walks a copy, since a tick may create or destroy tickers; the lookup skips pointers whose
  // ticker went away earlier in this pass.
  for (Ticker* t : std::vector<Ticker*>(tickers_))
    if (std::find(tickers_.begin(), tickers_.end(), t) != tickers_.end()) t->tick();
  phase_ = SchedulerPhase::PersistentCallbacks;
  if (draw) draw();
  phase_ = SchedulerPhase::PostFrameCallbacks;
  // Callbacks added while these run wait for the next frame.
  std::vector<Callback> callbacks;
  callbacks.swap(postFrame_);
  for (auto& cb : callbacks) guarded(cb);
  phase_ = SchedulerPhase::Idle;
  if (hasActiveTickers()) scheduleFrame();
}

Ticker::Ticker(FrameScheduler& scheduler, std::function<void(int64_t)> onTick)
    : scheduler_(scheduler), onTick_(std::move(onTick)) {
  scheduler_.tickers_.push_back(this);
}

Ticker::~Ticker() {
  auto& v = scheduler_.tickers_;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void Ticker::start() {
  if (active_) return;
  active_ = true;
  // Makes the first tick report 0: after a start between frames at 1000 and 1016 µs, counting
  // begins at 1016.
  startUs_ = -1;
  scheduler_.scheduleFrame();
}

void Ticker::stop() { active_ = false; }

void Ticker::tick() {
  if (!active_) return;
  const int64_t nowUs = scheduler_.nowUs();
  if (startUs_ < 0) startUs_ = nowUs;
  onTick_(nowUs - startUs_);
}

}  // namespace ksui
