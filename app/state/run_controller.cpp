/*
 * Decides what a press of the run button means from the current phase and the clock. A press
 * outside a run starts one through startHook; during a run the first press arms the stop and a
 * second within the window requests it. The session reports the end of the run through finish().
 */
#include "app/state/run_controller.h"

#include <chrono>

namespace ks::app {

RunLifecycle RunLifecycle::copyWith(double nextArmUntil, std::optional<RunPhase> nextPhase,
                                    std::optional<bool> nextArmedByKey) const {
  return {nextPhase.value_or(phase), startedAt, nextArmUntil, nextArmedByKey.value_or(armedByKey)};
}

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

PressOutcome RunController::press(bool viaKey) {
  const double t = now();
  if (busy) return PressOutcome::ignored;
  const RunLifecycle& s = state();
  if (s.phase == RunPhase::running) {
    if (inStopGrace(t)) return PressOutcome::ignored;
    // For a run started at 10.0 s, a press at 10.4 is ignored, one at 11.0 arms until 13.5, one at
    // 13.0 stops, and one at 14.0 would only arm again.
    if (t >= s.armUntil) {
      setState(s.copyWith(t + kArmWindowSeconds, std::nullopt, viaKey));
      return PressOutcome::armed;
    }
    requestStop();
    return PressOutcome::stopRequested;
  }
  if (s.phase == RunPhase::stopping) return PressOutcome::ignored;
  if (blocker && blocker()) return PressOutcome::ignored;
  // Set before the hook is called, so the hook already sees a running phase; a refusal then has to
  // be turned into failed.
  setState({RunPhase::running, t, 0, false});
  if (!startHook) return PressOutcome::started;
  if (startHook()) return PressOutcome::started;
  setState({RunPhase::failed, std::nullopt, 0, false});
  return PressOutcome::ignored;
}

// Acts only during a run, so the key can arm or confirm a stop but cannot start anything.
PressOutcome RunController::escape() {
  const RunPhase p = state().phase;
  if (p == RunPhase::running || p == RunPhase::stopping) return press(true);
  return PressOutcome::ignored;
}

void RunController::requestStop() {
  if (state().phase == RunPhase::running) setState(state().copyWith(0, RunPhase::stopping));
}

bool RunController::inStopGrace(double t) const {
  const RunLifecycle& s = state();
  return (s.phase == RunPhase::running || s.phase == RunPhase::stopping) && s.startedAt &&
         t - *s.startedAt < kStopGraceSeconds;
}

void RunController::finish(RunPhase phase) { setState({phase, std::nullopt, 0, false}); }

const ksui::NotifierProvider<RunController> runControllerProvider(
    "runControllerProvider", [] { return std::make_unique<RunController>(); });

}  // namespace ks::app
