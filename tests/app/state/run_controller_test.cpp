// The run button's state machine as one table: each row a sequence of presses at controller times.
#include <gtest/gtest.h>

#include "app/state/run_controller.h"

namespace kst {
namespace {

using ks::app::PressOutcome;
using ks::app::RunController;
using ks::app::RunPhase;

// Plays each table row against a fresh controller whose clock is a plain variable, so times such
// as 3.4 s need no waiting. A row sets up the start hook and blocker, then runs its actions in
// order; after each one the answer, the phase and the arm deadline are compared. State carries
// over from action to action within a row, so their order and rising times matter.
enum class Act { press, key, escape, stop, finishComplete, busyOn, busyOff };

struct Action {
  double t;
  Act act;
  // Left empty for acts that answer nothing, such as requestStop, finish and the busy flag.
  std::optional<PressOutcome> outcome;  // what a press must answer
  RunPhase phase;                       // the phase after it
  // 0 means not armed, so leaving it out also checks that an earlier arm was cleared.
  double armUntil = 0;
};

struct Case {
  const char* name;
  bool startRefuses = false;
  bool blocked = false;
  std::vector<Action> actions;
  // -1 skips the check of the count.
  int startsExpected = -1;  // start hook calls, when checked
};

const PressOutcome I = PressOutcome::ignored, S = PressOutcome::started, A = PressOutcome::armed,
                   R = PressOutcome::stopRequested;
const RunPhase idle = RunPhase::idle, running = RunPhase::running, stopping = RunPhase::stopping,
               complete = RunPhase::complete, failed = RunPhase::failed;

// Two times shape the rows: a grace of 0.6 s after the start, and an arm that lasts 2.5 s. A press
// at 1.0 arms until 3.5, so 3.4 confirms, while 3.6 is too late and arms anew until 6.1.
const std::vector<Case> kCases = {
    {"a press starts; presses within 0.6 s of the start are ignored",
     false, false, {{0, Act::press, S, running}, {0.3, Act::press, I, running}, {0.59, Act::press, I, running}}, 1},
    {"arm at 1.0 until 3.5; 3.4 confirms the stop",
     false, false, {{0, Act::press, S, running}, {1.0, Act::press, A, running, 3.5}, {3.4, Act::press, R, stopping}}},
    {"an arm that ran out arms again: 3.6 arms until 6.1",
     false, false, {{0, Act::press, S, running}, {1.0, Act::press, A, running, 3.5}, {3.6, Act::press, A, running, 6.1}}},
    {"the grace counts from the start press: 0.6 itself arms",
     false, false, {{0, Act::press, S, running}, {0.6, Act::press, A, running, 3.1}}},
    {"stopping ignores presses and escape until the run finishes",
     false, false, {{0, Act::press, S, running}, {1, Act::press, A, running, 3.5}, {2, Act::press, R, stopping},
                    {2.5, Act::press, I, stopping}, {2.6, Act::escape, I, stopping}, {3, Act::finishComplete, {}, complete},
                    {4, Act::press, S, running}}, 2},
    {"escape while idle starts nothing", false, false, {{0, Act::escape, I, idle}}, 0},
    {"escape arms by key, a second escape confirms",
     false, false, {{0, Act::press, S, running}, {1, Act::escape, A, running, 3.5}, {2, Act::escape, R, stopping}}},
    {"a refusing start hook leaves failed, which a later press treats as idle",
     true, false, {{0, Act::press, I, failed}, {5, Act::press, I, failed}}, 2},
    {"busy ignores every press, also outside the grace",
     false, false, {{0, Act::press, S, running}, {0.1, Act::busyOn, {}, running}, {5, Act::press, I, running},
                    {6, Act::busyOff, {}, running}, {6.5, Act::press, A, running, 9.0}}},
    {"a blocker keeps the state and the start hook untouched", false, true, {{0, Act::press, I, idle}}, 0},
    {"requestStop acts only while running",
     false, false, {{0, Act::stop, {}, idle}, {1, Act::press, S, running}, {1.1, Act::stop, {}, stopping}}},
};

TEST(RunController, StateTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    double now = 0;
    // The clock reads the local variable by reference, so setting it moves the controller's time.
    RunController rc([&] { return now; });
    int starts = 0;
    rc.startHook = [&] {
      // Counted before the refusal, so a refused start still counts: the refusing row expects 2.
      ++starts;
      return !c.startRefuses;
    };
    if (c.blocked) rc.blocker = [] { return true; };
    rc.setState(ks::app::RunLifecycle{});
    for (const Action& a : c.actions) {
      SCOPED_TRACE("at t=" + std::to_string(a.t));
      // The time must be set before the act, which reads it.
      now = a.t;
      std::optional<PressOutcome> got;
      switch (a.act) {
        case Act::press: got = rc.press(); break;
        case Act::key: got = rc.press(true); break;
        case Act::escape: got = rc.escape(); break;
        case Act::stop: rc.requestStop(); break;
        case Act::finishComplete: rc.finish(RunPhase::complete); break;
        case Act::busyOn: rc.busy = true; break;
        case Act::busyOff: rc.busy = false; break;
      }
      if (a.outcome) {
        EXPECT_EQ(got, a.outcome);
      }
      EXPECT_EQ(rc.state().phase, a.phase);
      EXPECT_DOUBLE_EQ(rc.state().armUntil, a.armUntil);
      // An arm by escape must also be marked as made by key.
      if (a.act == Act::escape && got == A) {
        EXPECT_TRUE(rc.state().armedByKey);
      }
      // A start time may exist only while running or stopping; idle, complete and failed must have
      // none.
      if (rc.state().phase != running && rc.state().phase != stopping) {
        EXPECT_FALSE(rc.state().startedAt);
      }
    }
    if (c.startsExpected >= 0) {
      EXPECT_EQ(starts, c.startsExpected);
    }
  }
}

}  // namespace
}  // namespace kst
