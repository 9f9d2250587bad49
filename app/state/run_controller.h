// The state machine of the single run button: starts, arms the stop, confirms it, or ignores a press.
#pragma once

#include <functional>
#include <optional>

#include "ui/providers.h"

namespace ks::app {

enum class RunPhase { idle, running, stopping, complete, failed, stopped };
enum class PressOutcome { ignored, started, armed, stopRequested };

struct RunLifecycle {
  RunPhase phase = RunPhase::idle;
  std::optional<double> startedAt = std::nullopt;  // controller seconds of the press that started the run
  double armUntil = 0;              // end of the stop-arm window; 0 when not armed
  bool armedByKey = false;          // the arming press came from the keyboard

  // startedAt is carried over.
  RunLifecycle copyWith(double armUntil, std::optional<RunPhase> phase = std::nullopt,
                        std::optional<bool> armedByKey = std::nullopt) const;
  bool operator==(const RunLifecycle&) const = default;
};

inline constexpr double kStopGraceSeconds = 0.6;
inline constexpr double kArmWindowSeconds = 2.5;

// The monotonic clock in seconds. A wall clock would let a time step (NTP) break the grace and arm
// windows.
double monotonicSeconds();

class RunController : public ksui::Notifier<RunLifecycle> {
 public:
  using Clock = std::function<double()>;
  explicit RunController(Clock clock = monotonicSeconds) : clock_(std::move(clock)) {}
  RunLifecycle build(ksui::Ref&) override { return {}; }

  PressOutcome press(bool viaKey = false);
  PressOutcome escape();
  void requestStop();
  bool inStopGrace(double t) const;
  double now() const { return clock_(); }
  void finish(RunPhase phase);

  // Set by the run session: starts a run (false: refused); answers true when a run may not start now.
  std::function<bool()> startHook;
  std::function<bool()> blocker;
  // Set while a finished run is being saved and its report written: every press is ignored.
  bool busy = false;

 private:
  Clock clock_;
};

extern const ksui::NotifierProvider<RunController> runControllerProvider;

}  // namespace ks::app
