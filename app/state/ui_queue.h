// Hands work from other threads to the UI thread's GLib main loop, in the order it was posted, and
// runs blocking work on a lane of its own whose answers come back the same way.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "ui/handler_guard.h"

namespace ks::app {

// Posts closures to the default main context. One idle source drains the whole queue, so closures
// run in exactly the order they were posted (separate idle sources promise no order). Each runs under
// the handler guard (ui/handler_guard.h): one that throws is reported and the rest still run.
class UiQueue {
 public:
  static UiQueue& main();
  void post(std::function<void()> fn);

 private:
  static int drain(void* self);
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
};

// A value or the failure that took its place.
template <typename T>
class Outcome {
 public:
  Outcome(T value) : v_(std::move(value)) {}
  Outcome(std::exception_ptr failure) : v_(std::move(failure)) {}
  bool ok() const { return v_.index() == 0; }
  const T& value() const {
    if (!ok()) std::rethrow_exception(std::get<1>(v_));
    return std::get<0>(v_);
  }
  std::exception_ptr failure() const { return ok() ? nullptr : std::get<1>(v_); }

 private:
  std::variant<T, std::exception_ptr> v_;
};

// The text of a failure: its what() for a standard exception, else "unknown failure".
using ksui::failureText;

// One background thread taking tasks in order; the destructor finishes the queued tasks and joins.
class Lane {
 public:
  Lane();
  ~Lane();
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;
  void push(std::function<void()> task);

  // Runs work on the lane and hands its outcome to reply on the UI thread.
  template <typename T>
  void call(std::function<T()> work, std::function<void(Outcome<T>)> reply) {
    push([work = std::move(work), reply = std::move(reply)]() mutable {
      auto outcome = std::make_shared<Outcome<T>>(attempt(work));
      UiQueue::main().post([reply = std::move(reply), outcome] { reply(*outcome); });
    });
  }

 private:
  template <typename T>
  static Outcome<T> attempt(const std::function<T()>& work) {
    try {
      return Outcome<T>(work());
    } catch (...) {
      return Outcome<T>(std::current_exception());
    }
  }
  void loop();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool done_ = false;
  std::thread thread_;
};

// Test and benchmark helper: runs the default main context until pred holds or seconds pass.
bool pumpUntil(const std::function<bool()>& pred, double seconds);

}  // namespace ks::app

namespace ks::app {

// Runs fn once on the UI thread's main loop after ms milliseconds (at the next turn for 0), under the
// handler guard.
void afterMs(int ms, std::function<void()> fn);

}  // namespace ks::app
