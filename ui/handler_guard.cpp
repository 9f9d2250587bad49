/*
 * Keeps one process-wide failure reporter behind a mutex and sends it the text of escaped
 * exceptions, falling back to standard error when none is set or it throws.
 */
#include "ui/handler_guard.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace ksui {

namespace {

struct Reporters {
  std::mutex mutex;
  std::shared_ptr<FailureReporter> current;
};

Reporters& reporters() {
  static Reporters* r = new Reporters();  // never destroyed: handlers may run while the process ends
  return *r;
}

}  // namespace

std::string failureText(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown failure";
}

Subscription setFailureReporter(FailureReporter reporter) {
  Reporters& r = reporters();
  auto mine = std::make_shared<FailureReporter>(std::move(reporter));
  std::shared_ptr<FailureReporter> previous;
  {
    std::lock_guard lock(r.mutex);
    previous = std::exchange(r.current, mine);
  }
  // Held weakly, so that an open handle does not keep a replaced reporter alive.
  std::weak_ptr<FailureReporter> weak = mine;
  return Subscription([weak, previous] {
    Reporters& r = reporters();
    std::lock_guard lock(r.mutex);
    // A handle whose reporter was replaced by a later one leaves that later one in place.
    if (r.current == weak.lock()) r.current = previous;
  });
}

void reportHandlerFailure(const std::exception_ptr& failure) {
  const std::string what = failureText(failure);
  // The copy lets the reporter run outside the lock: it may install another reporter without
  // deadlocking, and it stays alive if replaced meanwhile.
  std::shared_ptr<FailureReporter> reporter;
  {
    Reporters& r = reporters();
    std::lock_guard lock(r.mutex);
    reporter = r.current;
  }
  if (reporter && *reporter) {
    try {
      (*reporter)(what);
      return;
    } catch (...) {
      std::fprintf(stderr, "kestrum: the failure reporter failed: %s\n", failureText(std::current_exception()).c_str());
    }
  }
  std::fprintf(stderr, "kestrum: %s\n", what.c_str());
  std::fflush(stderr);
}

}  // namespace ksui
