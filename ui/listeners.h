// Listener lists: Subscription (an open listener that closing or destroying stops) and Listeners<Args...>,
// the one list of callbacks every notifier of the view layer and the app keeps.
//
// A subscription may outlive its list (closing it then does nothing), and a listener may close itself or
// others, or open new ones, while being told: one closed before its turn is skipped, one opened during
// the calls waits for the next notify.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace ksui {

class Subscription {
 public:
  Subscription() = default;
  Subscription(std::function<void()> close) : close_(std::move(close)) {}
  Subscription(Subscription&& o) noexcept : close_(std::move(o.close_)) { o.close_ = nullptr; }
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) { close(); close_ = std::move(o.close_); o.close_ = nullptr; }
    return *this;
  }
  ~Subscription() { close(); }
  void close() { if (close_) { auto c = std::move(close_); close_ = nullptr; c(); } }

 private:
  std::function<void()> close_;
};

template <typename... Args>
class Listeners {
 public:
  using Fn = std::function<void(Args...)>;

  Listeners() = default;
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;
  // A list that goes mid-notify calls no one after the listener that ended it.
  ~Listeners() { state_->fns.clear(); }

  [[nodiscard]] Subscription add(Fn fn) {
    const uint64_t id = state_->next++;
    state_->fns.emplace(id, std::make_shared<const Fn>(std::move(fn)));
    return Subscription([weak = std::weak_ptr<State>(state_), id] {
      if (auto s = weak.lock()) s->fns.erase(id);
    });
  }
  // Hands each listener, in the order added, to call (which calls it in its own way, e.g. guarded).
  template <typename Call>
  void forEach(Call&& call) const {
    std::shared_ptr<State> state = state_;  // a listener may destroy the owner
    std::vector<std::pair<uint64_t, std::shared_ptr<const Fn>>> now(state->fns.begin(), state->fns.end());
    for (auto& [id, fn] : now)
      if (state->fns.count(id)) call(*fn);
  }
  void notify(Args... args) const {
    forEach([&](const Fn& fn) { fn(args...); });
  }
  void clear() { state_->fns.clear(); }
  bool empty() const { return state_->fns.empty(); }
  size_t size() const { return state_->fns.size(); }

 private:
  struct State {
    std::map<uint64_t, std::shared_ptr<const Fn>> fns;
    uint64_t next = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace ksui
