// The frame pipeline's clock: tickers, then build/layout/paint, then post-frame callbacks. The host asks
// for a frame only when something requested one, so an idle window draws nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace ksui {

enum class SchedulerPhase { Idle, TransientCallbacks, MidFrameMicrotasks, PersistentCallbacks, PostFrameCallbacks };

class Ticker;

class FrameScheduler {
 public:
  using Callback = std::function<void()>;

  SchedulerPhase phase() const { return phase_; }
  // True while building, laying out or painting: listeners should not change views now.
  bool inFrame() const {
    return phase_ == SchedulerPhase::PersistentCallbacks || phase_ == SchedulerPhase::MidFrameMicrotasks;
  }
  void addPostFrameCallback(Callback cb) { postFrame_.push_back(std::move(cb)); }
  // Runs after the current frame, or after the next one (which it requests) when no frame is running.
  void endOfFrame(Callback cb);
  void scheduleFrame();
  bool framePending() const { return pending_; }
  // The host's way to get a frame produced soon.
  void setFrameRequester(Callback requester) { requester_ = std::move(requester); }

  // One frame at time nowUs (monotonic µs): tickers, draw, post-frame callbacks.
  void handleFrame(int64_t nowUs, const Callback& draw);
  // The frame clock: the time of the frame being produced, or of the last one (0 before the first).
  // Everything that moves with frames reads it, so a test's frame times drive them all.
  int64_t nowUs() const { return nowUs_; }
  double nowSeconds() const { return double(nowUs_) / 1e6; }
  int64_t frames() const { return frames_; }
  bool hasActiveTickers() const;
  size_t activeTickers() const;

 private:
  friend class Ticker;
  SchedulerPhase phase_ = SchedulerPhase::Idle;
  std::vector<Callback> postFrame_;
  std::vector<Ticker*> tickers_;
  Callback requester_;
  bool pending_ = false;
  int64_t frames_ = 0;
  int64_t nowUs_ = 0;
};

// Calls back once per frame with the frame clock's microseconds since start(); frames keep coming while active.
class Ticker {
 public:
  Ticker(FrameScheduler& scheduler, std::function<void(int64_t elapsedUs)> onTick);
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;
  void start();
  void stop();
  bool isActive() const { return active_; }

 private:
  friend class FrameScheduler;
  void tick();
  FrameScheduler& scheduler_;
  std::function<void(int64_t)> onTick_;
  bool active_ = false;
  int64_t startUs_ = -1;  // taken at the first frame after start()
};

}  // namespace ksui
