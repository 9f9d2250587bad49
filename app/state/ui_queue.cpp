/*
 * Passes work between threads and the GLib main loop: posts from other threads run in the loop in
 * order, while a lane runs its tasks one by one on its own thread.
 */
#include "app/state/ui_queue.h"

#include <glib.h>

#include <chrono>
#include <stdexcept>

#include "ui/handler_guard.h"

namespace ks::app {

UiQueue& UiQueue::main() {
  static UiQueue* q = new UiQueue();  // never destroyed: posts may come while the process ends
  return *q;
}

void UiQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(fn));
  // One idle source serves all queued posts. drain clears the flag under the same lock that saw
  // the queue empty, so no post is left without a source.
  if (scheduled_) return;
  scheduled_ = true;
  g_idle_add_full(G_PRIORITY_DEFAULT, &UiQueue::drain, this, nullptr);
}

int UiQueue::drain(void* self) {
  auto* q = static_cast<UiQueue*>(self);
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(q->mutex_);
      if (q->queue_.empty()) {
        q->scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      fn = std::move(q->queue_.front());
      q->queue_.pop_front();
    }
    // Run outside the lock, so fn may post again without a deadlock.
    ksui::guarded(fn);
  }
}

Lane::Lane() : thread_([this] { loop(); }) {}

Lane::~Lane() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  cv_.notify_all();
  // Waits for queued tasks too: the loop returns only once none are left.
  thread_.join();
}

void Lane::push(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_all();
}

void Lane::loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return done_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

bool pumpUntil(const std::function<bool()>& pred, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Sleeps 1 ms only when no event was ready.
    if (!g_main_context_iteration(nullptr, false)) g_usleep(1000);
  }
  return true;
}

}  // namespace ks::app

namespace ks::app {

void afterMs(int ms, std::function<void()> fn) {
  // Freed by the source's destroy callback, after the single shot.
  auto* held = new std::function<void()>(std::move(fn));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(ms < 0 ? 0 : ms),
      [](void* p) -> int {
        ksui::guarded(*static_cast<std::function<void()>*>(p));
        return G_SOURCE_REMOVE;
      },
      held, [](void* p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace ks::app
