// The one guard around the app's action handlers: taps, keys, timers, route and lifecycle callbacks,
// and closures posted from other threads. An exception that escapes a handler has nobody above it
// but the main loop, where it would end the program; here it goes to the failure reporter instead.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <type_traits>

#include "ui/providers.h"

namespace ksui {

// Told the text of each failure that escaped a handler. The app logs it and shows it briefly.
using FailureReporter = std::function<void(const std::string& what)>;

// Makes `reporter` the process's reporter until the returned handle closes (then the previous one
// is back). Without one, failures go to standard error.
Subscription setFailureReporter(FailureReporter reporter);

// The failure's message: what() of a standard exception, else "unknown failure".
std::string failureText(const std::exception_ptr& failure);

// Hands the failure to the reporter; a reporter that fails itself is written to standard error.
void reportHandlerFailure(const std::exception_ptr& failure);

// Calls fn; when it throws, the failure is reported and a value-initialised result stands in.
template <typename F>
auto guarded(F&& fn) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  try {
    return fn();
  } catch (...) {
    reportHandlerFailure(std::current_exception());
    if constexpr (!std::is_void_v<R>) return R{};
  }
}

}  // namespace ksui
