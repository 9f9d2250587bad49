// Closing once on every path: an executor, a status line, anything with a close step.
#pragma once

#include <functional>
#include <utility>

namespace ks {

// Runs its close step once. close() runs it where a failure of closing must be seen; otherwise leaving the
// scope runs it and drops its failure, so an error already in flight is the one that propagates.
class CloseGuard {
 public:
  explicit CloseGuard(std::function<void()> closeStep) : close_(std::move(closeStep)) {}
  ~CloseGuard() {
    try {
      close();
    } catch (...) {
    }
  }
  CloseGuard(const CloseGuard&) = delete;
  CloseGuard& operator=(const CloseGuard&) = delete;

  void close() {
    if (auto step = std::exchange(close_, nullptr)) step();
  }

 private:
  std::function<void()> close_;
};

}  // namespace ks
