// Whether an object still exists, for work that may run after it went: timers, post-frame callbacks,
// messages queued from other threads. The owner keeps a LifetimeGuard; the work holds a LifetimeToken
// and checks it first. Tokens may be checked on any thread.
#pragma once

#include <memory>
#include <utility>

namespace ksui {

class LifetimeToken {
 public:
  LifetimeToken() = default;
  bool alive() const { return !weak_.expired(); }
  explicit operator bool() const { return alive(); }

 private:
  friend class LifetimeGuard;
  explicit LifetimeToken(std::weak_ptr<const char> weak) : weak_(std::move(weak)) {}
  std::weak_ptr<const char> weak_;
};

class LifetimeGuard {
 public:
  LifetimeGuard() = default;
  LifetimeGuard(const LifetimeGuard&) = delete;
  LifetimeGuard& operator=(const LifetimeGuard&) = delete;

  LifetimeToken token() const { return LifetimeToken(alive_); }
  // The owner's end, for an owner whose tear-down must already count as gone; the destructor ends it too.
  void end() { alive_.reset(); }
  // fn, called only while the owner lives; the arguments go through.
  template <typename F>
  auto whileAlive(F fn) const {
    return [token = token(), fn = std::move(fn)](auto&&... args) {
      if (token) fn(std::forward<decltype(args)>(args)...);
    };
  }

 private:
  std::shared_ptr<const char> alive_ = std::make_shared<const char>();
};

}  // namespace ksui
