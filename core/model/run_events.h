// What the run driver reports while a run goes: the plan, each step, progress, entries, log lines, the record.
#pragma once

#include <string>

#include "core/json/json.h"

namespace ks {

// Base of the run's events. A subclass supplies only its type text and payload fields, and toJson
// combines them, so a new kind of event needs no serialising code of its own. The virtual
// destructor allows deletion through a base pointer.
class EngineEvent {
 public:
  virtual ~EngineEvent() = default;
  virtual std::string type() const = 0;
  // Its keys land beside "event" in the same object, so a payload must not use that name itself.
  virtual JsonObject payload() const = 0;
  // {"event": type, ...payload}
  Json toJson() const;
};

class PlanEvent : public EngineEvent {
 public:
  // Inside the initialiser the argument name means the parameter, not the member of the same name,
  // so the move takes from the parameter.
  explicit PlanEvent(Json steps) : steps(std::move(steps)) {}  // a list of Step::toJson() objects
  std::string type() const override { return "plan"; }
  JsonObject payload() const override { return {{"steps", steps}}; }
  // Being const, it cannot change once the event is built; this also rules out assigning one event
  // to another.
  const Json steps;
};

class StepEvent : public EngineEvent {
 public:
  StepEvent(int64_t index, Json step) : index(index), step(std::move(step)) {}
  std::string type() const override { return "step"; }
  JsonObject payload() const override { return {{"index", index}, {"step", step}}; }
  const int64_t index;
  const Json step;
};

class ProgressEvent : public EngineEvent {
 public:
  explicit ProgressEvent(double fraction) : fraction(fraction) {}
  std::string type() const override { return "progress"; }
  // The fraction is passed on as given, with no clamping or rounding.
  JsonObject payload() const override { return {{"fraction", fraction}}; }
  const double fraction;
};

class EntryEvent : public EngineEvent {
 public:
  explicit EntryEvent(Json entry) : entry(std::move(entry)) {}
  std::string type() const override { return "entry"; }
  JsonObject payload() const override { return {{"entry", entry}}; }
  const Json entry;
};

class LogEvent : public EngineEvent {
 public:
  explicit LogEvent(std::string message) : message(std::move(message)) {}
  std::string type() const override { return "log"; }
  JsonObject payload() const override { return {{"message", message}}; }
  const std::string message;
};

class DoneEvent : public EngineEvent {
 public:
  explicit DoneEvent(Json record) : record(std::move(record)) {}
  std::string type() const override { return "done"; }
  JsonObject payload() const override { return {{"record", record}}; }
  const Json record;
};

}  // namespace ks
